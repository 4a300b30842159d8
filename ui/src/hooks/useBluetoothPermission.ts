import { useCallback, useEffect } from "react";
import { permissionService } from "../services/ShellClient";
import { setShowBluetoothModal } from "../store/devicePanelSlice";
import { useAppDispatch } from "../store/hooks";
import { log } from "../log";

export const PERMISSION_POLL_MS = 1000;

/** Asks for the Bluetooth authorization at mount and every second until it is decided. */
export function useBluetoothPermission() {
  const dispatch = useAppDispatch();

  const checkPermission = useCallback(
    async (skipRequest = false): Promise<string | undefined> => {
      try {
        let status = await permissionService.getBluetoothPermissionStatus();
        if (status === "not_determined" && !skipRequest) {
          await permissionService.requestBluetoothPermission();
          status = await permissionService.getBluetoothPermissionStatus();
        }
        dispatch(setShowBluetoothModal(status === "denied"));
        return status;
      } catch (error) {
        log.error("Failed to check Bluetooth permissions:", error);
        return undefined;
      }
    },
    [dispatch],
  );

  useEffect(() => {
    void checkPermission(false);
    const timer = setInterval(async () => {
      const status = await checkPermission(true);
      if (status !== "not_determined") clearInterval(timer);
    }, PERMISSION_POLL_MS);
    return () => clearInterval(timer);
  }, [checkPermission]);

  const openBluetoothSettings = useCallback(async () => {
    try {
      await permissionService.openBluetoothSettings();
    } catch (error) {
      log.error("Failed to open Bluetooth settings:", error);
    }
  }, []);

  return { checkPermission, openBluetoothSettings };
}
