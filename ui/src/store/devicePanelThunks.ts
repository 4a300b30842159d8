// The devicePanel slice's operations that reach the shell or the settings file.
// The slice's extraReducers hold their lifecycle cases.
import { createAsyncThunk } from "@reduxjs/toolkit";
import { bluetoothService, deviceService, storageService } from "../services/ShellClient";
import {
  subscribeToDataUpdates as listenToDataUpdates,
  subscribeToDeviceLogs as listenToDeviceLogs,
  subscribeToNotifications as listenToNotifications,
  subscribeToSignalQualityUpdates as listenToSignalQuality,
} from "./subscriptions";
import type { ConnectionOptions, Device, SavedDevice, StoredConfig } from "../types";
import { log } from "../log";
import { clearDeviceLogs, updateDeviceStatus } from "./devicePanelActions";
import type { DevicePanelState, SelectedDevice } from "./devicePanelState";

type State = { devicePanel: DevicePanelState };
const config = createAsyncThunk.withTypes<{ state: State }>();

const orMissing = (value: string | undefined, fallback: string) => (value ? value : fallback);

export const loadStoredDevices = config("devicePanel/loadStoredDevices", async () => {
  log.debug("Loading stored devices...");
  const devices = await storageService.getDevices();
  log.debug("Loaded devices:", devices);
  return devices;
});

export const loadStoredConfig = config("devicePanel/loadStoredConfig", async () => {
  log.debug("Loading stored config...");
  const stored = await storageService.getConfig();
  log.debug("Loaded config:", stored);
  return stored;
});

// The list's time rides on the fulfilled action: the reducer weighs it against the last "connecting".
const listConfig = createAsyncThunk.withTypes<{ state: State; fulfilledMeta: { now: number } }>();

export const getDevices = listConfig("devicePanel/getDevices", async (_: void, { fulfillWithValue }) => {
  log.debug("Getting devices...");
  const devices: Device[] = await bluetoothService.devices();
  log.debug("Got devices:", devices);
  return fulfillWithValue(devices, { now: Date.now() });
});

export const saveConfig = config("devicePanel/saveConfig", async (part: Partial<StoredConfig>) => {
  log.debug("Saving config:", part);
  await storageService.setConfig(part);
  log.debug("Saved config:", part);
  return part;
});

export const subscribeToDeviceLogs = config("devicePanel/subscribeToDeviceLogs", async (deviceId: string | null, { dispatch }) => {
  log.debug("Watching device status");
  await listenToDeviceLogs(dispatch);
  return deviceId;
});

export const subscribeToSignalQualityUpdates = config(
  "devicePanel/subscribeToSignalQualityUpdates",
  async (deviceId: string | null, { dispatch }) => {
    log.debug("Watching signal quality updates");
    await listenToSignalQuality(dispatch);
    return deviceId;
  },
);

export const selectDevice = config("devicePanel/selectDevice", async (deviceId: string | null, { dispatch, getState }) => {
  const { savedDevices, availableDevices } = getState().devicePanel;
  const saved = savedDevices.find((d) => d.id === deviceId);
  const listed = availableDevices.find((d) => d.id === deviceId);
  const live = {
    status: orMissing(listed?.status, "disconnected"),
    connectionState: orMissing(listed?.connectionState, "disconnected"),
    osStatus: orMissing(listed?.osStatus, "Not Connected"),
  };
  dispatch(clearDeviceLogs());
  log.debug("device selected, watching status...");
  await dispatch(subscribeToDeviceLogs(deviceId));
  await dispatch(subscribeToSignalQualityUpdates(deviceId));
  await dispatch(saveConfig({ lastSelectedDevice: deviceId }));
  const selected: SelectedDevice = { ...(saved ?? {}), ...live };
  return selected;
});

export const selectDefaultDevice = config("devicePanel/selectDefaultDevice", async (_: void, { dispatch, getState }) => {
  const { savedDevices } = getState().devicePanel;
  const stored = await storageService.getConfig();
  const remembered = stored.lastSelectedDevice ? savedDevices.find((d) => d.id === stored.lastSelectedDevice) : undefined;
  const candidate = remembered ?? savedDevices[0];
  if (!candidate) return undefined;
  await dispatch(selectDevice(candidate.id));
  return candidate.id;
});

export const setProtocol = config(
  "devicePanel/setProtocol",
  async ({ deviceId, protocol }: { deviceId: string | null | undefined; protocol: string | null | undefined }, { dispatch }) => {
    log.debug("Setting protocol:", protocol, "for device:", deviceId);
    if (!deviceId || !protocol) {
      log.error("Error setting protocol: protocol or device is missing");
      return undefined;
    }
    try {
      const ok = await deviceService.setDeviceProtocol(deviceId, protocol);
      if (ok !== true) throw new Error(`There was an error setting the protocol ${protocol} for deviceId ${deviceId}`);
    } catch (error) {
      log.error(error instanceof Error ? error.message : String(error), error);
      throw error;
    }
    await dispatch(saveConfig({ lastSelectedProtocol: protocol }));
    return protocol;
  },
);

export const selectDefaultProtocol = config("devicePanel/selectDefaultProtocol", async (_: void, { dispatch, getState }) => {
  const stored = await storageService.getConfig();
  const deviceId = getState().devicePanel.selectedDevice?.id ?? null;
  if (stored.lastSelectedProtocol) await dispatch(setProtocol({ deviceId, protocol: stored.lastSelectedProtocol }));
});

export const SET_PROTOCOL_FAILED = "Failed to set protocol";

export const setDeviceConfiguration = config(
  "devicePanel/setDeviceConfiguration",
  async ({ deviceId, protocol }: { deviceId: string; protocol: string }, { dispatch, getState }) => {
    log.debug("Setting Device Configuration");
    log.debug("Protocol:", protocol);
    log.debug("Device ID:", deviceId);
    const { savedDevices, availableDevices } = getState().devicePanel;
    const saved = savedDevices.find((d) => d.id === deviceId);
    const listed = availableDevices.find((d) => d.id === deviceId);
    const status = orMissing(listed?.status, "disconnected");
    const connectionState = orMissing(listed?.connectionState, "disconnected");
    const ok = await deviceService.setDeviceProtocol(deviceId, protocol);
    if (ok !== true) {
      const error = new Error(SET_PROTOCOL_FAILED);
      log.error("Error setting protocol:", error);
      throw error;
    }
    dispatch(clearDeviceLogs());
    log.debug("device selected, watching status...");
    await dispatch(saveConfig({ lastSelectedProtocol: protocol, lastSelectedDevice: deviceId }));
    return { selectedDevice: { ...(saved ?? {}), status, connectionState } as SelectedDevice, selectedProtocol: protocol };
  },
);

export const saveDevice = config("devicePanel/saveDevice", async (device: SavedDevice) => {
  log.debug("Saving device:", device);
  await storageService.addDevice(device);
  log.debug("Saved device:", device);
  return device;
});

/**
 * An edited device, written over its saved record in one write of the
 * settings file: when that write fails, the saved device is left as it was.
 */
export const updateDevice = config("devicePanel/updateDevice", async (device: SavedDevice) => {
  log.debug("Updating device:", device);
  await storageService.replaceDevice(device);
  log.debug("Updated device:", device);
  return device;
});

export const removeDevice = config("devicePanel/removeDevice", async (deviceId: string) => {
  log.debug("Removing device:", deviceId);
  await storageService.removeDevice(deviceId);
  log.debug("Removed device:", deviceId);
  return deviceId;
});

export const connect = config("devicePanel/connect", async ({ deviceId, options }: { deviceId: string; options: ConnectionOptions }) => {
  log.debug("Initializing connection for device:", deviceId, "with options:", options);
  try {
    const answer = await bluetoothService.connect(deviceId, options);
    log.debug("Connection initialized: " + String(answer));
    return answer;
  } catch {
    // The wrapper has written its line; callers read a missing result as a failed attach.
    return undefined;
  }
});

export const subscribeToDataUpdates = config("devicePanel/subscribeToDataUpdates", async ({ deviceId }: { deviceId: string }, { dispatch }) => {
  try {
    await listenToDataUpdates(dispatch);
    return true;
  } catch (error) {
    log.error("Error subscribing to data updates:", error);
    dispatch(updateDeviceStatus({ deviceId, status: "connected" }));
    throw error;
  }
});

export const subscribeToNotifications = config("devicePanel/subscribeToNotifications", async (_: void, { dispatch }) => {
  try {
    await listenToNotifications(dispatch);
  } catch (error) {
    // The page goes on without notifications; there is no retry.
    log.error("Error subscribing to device notifications:", error);
  }
});

export const startRecording = config(
  "devicePanel/startRecording",
  async ({ deviceId, path, sessionName }: { deviceId: string; path: string; sessionName: string }, { dispatch }) => {
    log.debug("Starting recording:", deviceId);
    const answer = await deviceService.startRecording(deviceId, path, sessionName);
    log.debug("Started recording:", answer);
    if (answer === true) dispatch(updateDeviceStatus({ deviceId, status: "recording" }));
    return answer;
  },
);

export const stopRecording = config("devicePanel/stopRecording", async (deviceId: string, { dispatch }) => {
  log.debug("Stopping recording:", deviceId);
  const answer = await deviceService.stopRecording(deviceId);
  log.debug("Stopped recording:", answer);
  dispatch(updateDeviceStatus({ deviceId, status: "connected" }));
  return answer;
});
