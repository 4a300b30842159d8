import { useEffect, useState } from "react";
import { useAppDispatch } from "../../store/hooks";
import type { PacketData } from "../../types";
import { TEXTS, announce } from "./announce";

export const STALL_MS = 2000;
export const STALL_REPEAT_MS = 5000;

/**
 * True once no batch has replaced the newest packet for 2 s; warns then and every 5 s after.
 * Each batch starts the watch again; no packet, no watch.
 */
export function useDataStallWatchdog(newest: PacketData | null): boolean {
  const dispatch = useAppDispatch();
  const [stopped, setStopped] = useState(false);
  useEffect(() => {
    setStopped(false);
    if (!newest) return;
    let repeat: ReturnType<typeof setInterval> | undefined;
    const stall = setTimeout(() => {
      setStopped(true);
      announce(dispatch, "danger", TEXTS.stalled);
      repeat = setInterval(() => announce(dispatch, "danger", TEXTS.stillStalled), STALL_REPEAT_MS);
    }, STALL_MS);
    return () => {
      clearTimeout(stall);
      clearInterval(repeat);
    };
  }, [newest, dispatch]);
  return stopped;
}
