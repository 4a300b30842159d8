// The battery and firmware reports of the selected device, held while its id stays the same.
import { useEffect } from "react";
import { watchBatteryLevel, watchFirmwareVersion, type Unlisten } from "../store/subscriptions";
import { useAppDispatch } from "../store/hooks";
import { log } from "../log";

function useListener(start: () => Promise<Unlisten | null>, deps: unknown[]) {
  useEffect(() => {
    let unlisten: Unlisten | null = null;
    let gone = false;
    start().then(
      (u) => {
        if (gone) u?.();
        else unlisten = u;
      },
      (error) => log.error(error),
    );
    return () => {
      gone = true;
      unlisten?.();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);
}

export function useBatteryPolling(deviceId: string | null | undefined): void {
  const dispatch = useAppDispatch();
  useListener(() => watchBatteryLevel(deviceId, dispatch), [deviceId, dispatch]);
}

export function useFirmwareVersion(deviceId: string | null | undefined): void {
  const dispatch = useAppDispatch();
  useListener(() => (deviceId ? watchFirmwareVersion(dispatch) : Promise.resolve(null)), [deviceId, dispatch]);
}
