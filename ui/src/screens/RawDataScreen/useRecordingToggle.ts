import { useCallback, useRef, useState } from "react";
import { setActiveRecording, updateDeviceStatus, updateDevices } from "../../store/devicePanelSlice";
import { getDevices } from "../../store/devicePanelThunks";
import { useAppDispatch, useAppStore } from "../../store/hooks";
import type { useDeviceConnection } from "../../hooks/useDeviceConnection";
import { TEXTS, announce } from "./announce";

type Ops = ReturnType<typeof useDeviceConnection>;

/**
 * The record button's action. A ref guards it while it runs, so a second click in the same tick
 * does nothing.
 * `stopping` holds while a stop runs: the store clears the recording before the shell's answer is
 * known, and a refused stop must not restart the shown recording time.
 */
export function useRecordingToggle(deviceId: string | undefined, sessionName: string, startRecording: Ops["startRecording"], stopRecording: Ops["stopRecording"]) {
  const dispatch = useAppDispatch();
  const store = useAppStore();
  const toggling = useRef(false);
  const [stopping, setStopping] = useState(false);

  // The recording may still run after a refused stop: the library's list tells.
  const stopFailed = useCallback(
    async (id: string) => {
      announce(dispatch, "danger", TEXTS.stopFailed);
      const listed = await dispatch(getDevices());
      const still = getDevices.fulfilled.match(listed) ? listed.payload.find((d) => d.id === id)?.status === "recording" : true;
      if (!still) return;
      dispatch(setActiveRecording(true));
      dispatch(updateDeviceStatus({ deviceId: id, status: "recording" }));
    },
    [dispatch],
  );

  return {
    stopping,
    // The second click of a double click may come after the start finished; it is not a stop.
    onToggle: useCallback(async (event?: { detail?: number }) => {
      if (toggling.current || !deviceId || (event?.detail ?? 0) > 1) return;
      toggling.current = true;
      const { activeRecording, outputDirectory, selectedDevice } = store.getState().devicePanel;
      try {
        if (activeRecording) {
          setStopping(true);
          try {
            await stopRecording(deviceId);
          } catch (error) {
            await stopFailed(deviceId);
            throw error;
          }
        } else {
          await startRecording({ deviceId, path: outputDirectory, sessionName: sessionName || (selectedDevice?.name ?? "") });
        }
        dispatch(updateDevices());
      } catch (error) {
        console.log("Recording toggle error:", error);
      } finally {
        setStopping(false);
        toggling.current = false;
      }
    }, [deviceId, sessionName, startRecording, stopRecording, store, dispatch, stopFailed]),
  };
}
