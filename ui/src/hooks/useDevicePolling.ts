import { useEffect } from "react";
import { devicePanelSelectors } from "../store/devicePanelSlice";
import { getDevices } from "../store/devicePanelThunks";
import { useAppDispatch, useAppSelector } from "../store/hooks";
import { log } from "../log";

export const DEVICE_POLL_MS = 5000;

/** The device list, fetched at once and every 5 s, but not while data streams. */
export function useDevicePolling(): void {
  const dispatch = useAppDispatch();
  const streaming = useAppSelector(devicePanelSelectors.selectDataIsBeingStreamed);
  useEffect(() => {
    if (!streaming) dispatch(getDevices());
    const timer = setInterval(() => {
      if (streaming) return;
      log.debug("Polling devices...");
      dispatch(getDevices());
    }, DEVICE_POLL_MS);
    return () => {
      log.debug("Cleaning up device polling listener");
      clearInterval(timer);
    };
  }, [dispatch, streaming]);
}
