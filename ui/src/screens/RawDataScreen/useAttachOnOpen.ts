import { useEffect, useRef } from "react";
import { updateDeviceStatus } from "../../store/devicePanelSlice";
import { setDeviceConfiguration } from "../../store/devicePanelThunks";
import { useAppDispatch, useAppStore } from "../../store/hooks";
import type { ConnectionOptions } from "../../types";
import type { useDeviceConnection } from "../../hooks/useDeviceConnection";
import { TEXTS, announce } from "./announce";

type Connect = ReturnType<typeof useDeviceConnection>["connect"];

const OPTION_KEYS = ["enableLsl", "enableInterpolation", "savePacketLossForAttachment", "savePacketLossPerRecording"] as const;

/**
 * Attaches the selected device once per opening of the screen. The mark is a ref set before the
 * first await, so neither the doubled effects of development builds nor renders of several store
 * updates at once start a second attach.
 */
export function useAttachOnOpen(deviceId: string | undefined, connect: Connect): void {
  const dispatch = useAppDispatch();
  const store = useAppStore();
  const attached = useRef(false);
  useEffect(() => {
    if (!deviceId || attached.current) return;
    attached.current = true;
    void (async () => {
      dispatch(updateDeviceStatus({ deviceId, status: "connecting" }));
      const { selectedProtocol, selectedDevice } = store.getState().devicePanel;
      try {
        await dispatch(setDeviceConfiguration({ deviceId, protocol: selectedProtocol ?? selectedDevice?.protocol ?? "" })).unwrap();
      } catch {
        dispatch(updateDeviceStatus({ deviceId, status: "disconnected" }));
        return;
      }
      const state = store.getState().devicePanel;
      const device = state.selectedDevice ?? undefined;
      const options: ConnectionOptions = { protocol: device?.protocol, lslStreamName: device?.lslStreamName ?? "" };
      for (const key of OPTION_KEYS) options[key] = device && key in device && device[key] !== undefined ? device[key] : state[key];
      await connect(deviceId, options);
    })();
  }, [deviceId, connect, dispatch, store]);
}

/** "Device attached", the first time the selected device reports "connected" while the screen is open. */
export function useAttachAnnouncement(status: string | undefined): void {
  const dispatch = useAppDispatch();
  const announced = useRef(false);
  useEffect(() => {
    if (status !== "connected" || announced.current) return;
    announced.current = true;
    announce(dispatch, "success", TEXTS.attached);
  }, [status, dispatch]);
}
