import { useCallback, useState } from "react";
import { setActiveRecording, updateDeviceStatus, updateDevices } from "../../store/devicePanelSlice";
import { getDevices } from "../../store/devicePanelThunks";
import { useAppDispatch, useAppStore } from "../../store/hooks";
import type { useDeviceConnection } from "../../hooks/useDeviceConnection";
import { watchStopNotice, type StopNoticeWatch } from "../../store/recordingStopNotice";
import { useToggleGuard } from "../../widgets/useToggleGuard";
import { TEXTS, announce } from "./announce";
import { log } from "../../log";

type Ops = ReturnType<typeof useDeviceConnection>;

/**
 * The record button's action, under the record buttons' guard (`useToggleGuard`).
 * `stopping` holds while a stop runs: the store clears the recording before the shell's answer is
 * known, and a refused stop must not restart the shown recording time.
 */
export function useRecordingToggle(deviceId: string | undefined, sessionName: string, startRecording: Ops["startRecording"], stopRecording: Ops["stopRecording"]) {
  const dispatch = useAppDispatch();
  const store = useAppStore();
  const [stopping, setStopping] = useState(false);

  // After a stop answered false: the recording may still run (the library's list tells), or it
  // ended with rows lost, which the library's own notice has told. Answers whether it failed.
  const stopFailed = useCallback(
    async (id: string, watch: StopNoticeWatch) => {
      const listed = await dispatch(getDevices());
      const still = getDevices.fulfilled.match(listed) ? listed.payload.find((d) => d.id === id)?.status === "recording" : true;
      if (!still && watch.notice !== null) return false;
      announce(dispatch, "danger", TEXTS.stopFailed);
      if (still) {
        dispatch(setActiveRecording(true));
        dispatch(updateDeviceStatus({ deviceId: id, status: "recording" }));
      }
      return true;
    },
    [dispatch],
  );

  const toggle = useCallback(async () => {
    if (!deviceId) return;
    const { activeRecording, outputDirectory, selectedDevice } = store.getState().devicePanel;
    try {
      if (activeRecording) {
        setStopping(true);
        const watch = watchStopNotice(dispatch);
        try {
          await stopRecording(deviceId);
        } catch (error) {
          if (await stopFailed(deviceId, watch)) throw error;
        } finally {
          watch.end();
        }
      } else {
        await startRecording({ deviceId, path: outputDirectory, sessionName: sessionName || (selectedDevice?.name ?? "") });
      }
      dispatch(updateDevices());
    } catch (error) {
      log.debug("Recording toggle error:", error);
    } finally {
      setStopping(false);
    }
  }, [deviceId, sessionName, startRecording, stopRecording, store, dispatch, stopFailed]);

  return { stopping, onToggle: useToggleGuard(toggle).onToggle };
}
