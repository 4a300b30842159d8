import { useEffect, useRef } from "react";
import { updateDevices } from "../../store/devicePanelSlice";
import { getDevices } from "../../store/devicePanelThunks";
import { useAppDispatch, useAppStore } from "../../store/hooks";
import { watchStopNotice } from "../../store/recordingStopNotice";
import { addToast, makeToast } from "../../store/toastsSlice";
import type { useDeviceConnection } from "../../hooks/useDeviceConnection";
import { TEXTS } from "./announce";
import { log } from "../../log";

type Ops = Pick<ReturnType<typeof useDeviceConnection>, "stopRecording" | "disconnect">;

function failed(dispatch: ReturnType<typeof useAppDispatch>, error: unknown) {
  log.debug("Error handling OS disconnection:", error);
  dispatch(addToast(makeToast("danger", TEXTS.osDisconnectFailed)));
}

/**
 * When the system lists the selected device as "Not Connected" while it is attached: stop a
 * running recording, then detach. Runs once at a time; the detach closes the screen.
 */
export function useOsDisconnect(device: { id?: string; status?: string; osStatus?: string } | null, ops: Ops): void {
  const dispatch = useAppDispatch();
  const store = useAppStore();
  const running = useRef(false);
  useEffect(() => {
    // The status as drawn: the attach's own "connecting" of this same commit does not count.
    const id = device?.id;
    if (device?.osStatus !== "Not Connected" || !id || device.status === "disconnected" || running.current) return;
    running.current = true;
    const { activeRecording } = store.getState().devicePanel;
    void (async () => {
      try {
        if (activeRecording) {
          // A headset that is gone may refuse the stop; the detach below still ends the recording.
          // A stop that ended the recording with rows lost was told by the library itself.
          const watch = watchStopNotice(dispatch);
          try {
            await ops.stopRecording(id);
          } catch (error) {
            if (watch.notice === null) failed(dispatch, error);
          } finally {
            watch.end();
          }
        }
        const result = await ops.disconnect(id);
        await dispatch(getDevices());
        dispatch(updateDevices());
        if (result === undefined) throw new Error("disconnect_device failed");
        dispatch(addToast(makeToast("warning", TEXTS.osDisconnected)));
      } catch (error) {
        failed(dispatch, error);
      } finally {
        running.current = false;
      }
    })();
    // Only a change of the OS status starts the handling.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [device?.osStatus]);
}
