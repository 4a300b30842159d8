import { useEffect, useState } from "react";
import { useAppDispatch, useAppStore } from "../../store/hooks";
import { TEXTS, announce } from "./announce";

export const STALL_MS = 2000;
export const STALL_REPEAT_MS = 5000;

/**
 * True once no batch has replaced the newest packet for 2 s; warns then and every 5 s after.
 * Each batch starts the watch again; no packet, no watch. It follows the store directly, so a
 * batch redraws nothing here unless the answer changes.
 */
export function useDataStallWatchdog(): boolean {
  const dispatch = useAppDispatch();
  const store = useAppStore();
  const [stopped, setStopped] = useState(false);
  useEffect(() => {
    let stall: ReturnType<typeof setTimeout> | undefined;
    let repeat: ReturnType<typeof setInterval> | undefined;
    const cancel = () => {
      clearTimeout(stall);
      clearInterval(repeat);
    };
    const restart = (hasPacket: boolean) => {
      cancel();
      setStopped(false);
      if (!hasPacket) return;
      stall = setTimeout(() => {
        setStopped(true);
        announce(dispatch, "danger", TEXTS.stalled);
        repeat = setInterval(() => announce(dispatch, "danger", TEXTS.stillStalled), STALL_REPEAT_MS);
      }, STALL_MS);
    };
    let newest = store.getState().devicePanel.recordingData;
    restart(newest != null);
    const unsubscribe = store.subscribe(() => {
      const now = store.getState().devicePanel.recordingData;
      if (now === newest) return;
      newest = now;
      restart(now != null);
    });
    return () => {
      unsubscribe();
      cancel();
    };
  }, [store, dispatch]);
  return stopped;
}
