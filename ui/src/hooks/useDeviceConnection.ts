// Attach, data subscription, no-data warning, recording and detach of one headset.
import { useCallback, useEffect, useRef, useState } from "react";
import { DEFAULT_STREAM_NAME, createStreamName } from "../constants";
import { bluetoothService } from "../services/ShellClient";
import { releaseAllSlots } from "../store/subscriptions";
import { addToast, makeToast } from "../store/toastsSlice";
import {
  addDeviceLog,
  clearDeviceToLink,
  setActiveRecording,
  setBatteryLevel,
  setFirmwareVersion,
  setPacketLoss,
  setQualityMode,
  updateConnectionData,
  updateDeviceStatus,
  updateSignalQuality,
} from "../store/devicePanelSlice";
import {
  connect as connectThunk,
  selectDevice,
  startRecording as startRecordingThunk,
  stopRecording as stopRecordingThunk,
  subscribeToDataUpdates,
} from "../store/devicePanelThunks";
import { useAppDispatch, useAppSelector, useAppStore } from "../store/hooks";
import { nowIso } from "../ids";
import type { ConnectionOptions, SavedDevice } from "../types";
import { log } from "../log";

export const NO_DATA_WARNING_MS = 60_000;
export const NO_DATA_MESSAGE = "There was a problem receiving data from the device. Please try detaching and attaching it again.";
export const SUBSCRIBE_FAILED = "There was an error trying to subscribe to data updates";

/** The options a raw-mode attach sends, from the passed ones, the saved device and the store default. */
export function buildConnectOptions(passed: ConnectionOptions, saved: SavedDevice | undefined, storeEnableLsl: boolean): ConnectionOptions {
  const has = <K extends keyof SavedDevice>(key: K) => saved !== undefined && saved[key] !== undefined && saved[key] !== null;
  let lslStreamName: string;
  if (saved && typeof saved.lslStreamName === "string") lslStreamName = saved.lslStreamName;
  else if (saved?.name) lslStreamName = createStreamName(saved.name);
  else lslStreamName = DEFAULT_STREAM_NAME;
  const options: ConnectionOptions = { enableLsl: true, enableInterpolation: true, enableDcOffset: false, ...passed };
  options.enableLsl = has("enableLsl") ? saved!.enableLsl : passed.enableLsl !== undefined ? passed.enableLsl : storeEnableLsl;
  options.enableInterpolation = has("enableInterpolation") ? saved!.enableInterpolation : true;
  options.enableDcOffset = false;
  options.lslStreamName = lslStreamName;
  return options;
}

export function useDeviceConnection() {
  const dispatch = useAppDispatch();
  const store = useAppStore();
  const status = useAppSelector((s) => s.devicePanel.selectedDevice?.status);
  const selectedId = useAppSelector((s) => s.devicePanel.selectedDevice?.id);
  // Presence only: batches replace the packet every 300 ms, and a new one must not redraw the user.
  const hasPacket = useAppSelector((s) => s.devicePanel.recordingData != null);
  const attachSucceeded = useRef(false);
  const [waitingForData, setWaitingForData] = useState(false);

  const connect = useCallback(
    async (deviceId: string, options: ConnectionOptions = {}): Promise<boolean> => {
      try {
        dispatch(updateDeviceStatus({ deviceId, status: "connecting" }));
        const { savedDevices, enableLsl } = store.getState().devicePanel;
        const saved = savedDevices.find((d) => d.id === deviceId);
        const sent = buildConnectOptions(options, saved, enableLsl);
        log.debug("Connecting with options:", sent);
        const result = await dispatch(connectThunk({ deviceId, options: sent })).unwrap();
        if (result === true) {
          log.debug("Connection established successfully");
          attachSucceeded.current = true;
          return true;
        }
        log.debug("Failed to establish connection");
        return false;
      } catch (error) {
        log.debug("Failed to establish connection:", error);
        return false;
      }
    },
    [dispatch, store],
  );

  useEffect(() => {
    if (status !== "connected" || !attachSucceeded.current || !selectedId) return;
    setWaitingForData(true);
    (async () => {
      try {
        const result = await dispatch(subscribeToDataUpdates({ deviceId: selectedId })).unwrap();
        if (result !== true) throw new Error(SUBSCRIBE_FAILED);
        attachSucceeded.current = false;
      } catch (error) {
        log.debug(error instanceof Error ? error.message : String(error));
      }
    })();
  }, [status, selectedId, dispatch]);

  useEffect(() => {
    if (!waitingForData || hasPacket) return;
    const timer = setTimeout(() => {
      dispatch(addToast(makeToast("danger", NO_DATA_MESSAGE)));
      dispatch(addDeviceLog({ timestamp: nowIso(), content: NO_DATA_MESSAGE, type: "error" }));
      setWaitingForData(false);
    }, NO_DATA_WARNING_MS);
    return () => clearTimeout(timer);
  }, [waitingForData, hasPacket, dispatch]);

  const startRecording = useCallback(
    async (args: { deviceId: string; path: string; sessionName: string }) => {
      try {
        return await dispatch(startRecordingThunk(args)).unwrap();
      } catch (error) {
        log.debug("Failed to start recording:", error);
        return undefined;
      }
    },
    [dispatch],
  );

  const stopRecording = useCallback(
    async (deviceId: string) => {
      const result = await dispatch(stopRecordingThunk(deviceId)).unwrap();
      if (result !== true) {
        const error = new Error("Failed to stop recording");
        log.debug("Failed to stop recording:", error);
        throw error;
      }
      return true;
    },
    [dispatch],
  );

  const disconnect = useCallback(
    async (deviceId: string) => {
      log.debug("Disconnecting device: " + deviceId);
      let result: boolean;
      try {
        result = await bluetoothService.disconnect(deviceId);
      } catch (error) {
        // The library still streams and records: the screen stays and keeps its listeners.
        log.debug("Failed to disconnect device:", error);
        return undefined;
      }
      releaseAllSlots(dispatch);
      dispatch(setActiveRecording(false));
      dispatch(setBatteryLevel(null));
      dispatch(setFirmwareVersion(null));
      dispatch(updateConnectionData(null));
      dispatch(setPacketLoss(null));
      dispatch(selectDevice(null));
      dispatch(setQualityMode("standard"));
      dispatch(updateSignalQuality(null));
      dispatch(clearDeviceToLink());
      dispatch(updateDeviceStatus({ deviceId, status: "disconnected" }));
      log.debug("Disconnect result:", result);
      return result;
    },
    [dispatch],
  );

  return { connect, startRecording, stopRecording, disconnect };
}

