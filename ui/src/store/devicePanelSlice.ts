import { createSlice, type PayloadAction } from "@reduxjs/toolkit";
import { newId } from "../ids";
import {
  getDevices,
  loadStoredConfig,
  loadStoredDevices,
  removeDevice,
  saveConfig,
  saveDevice,
  selectDevice,
  setDeviceConfiguration,
  setProtocol,
  startRecording,
  stopRecording,
  subscribeToDataUpdates,
  subscribeToNotifications,
  updateDevice,
} from "./devicePanelThunks";
import type {
  AvailableDevice,
  DeviceLogEntry,
  PacketData,
  SavedDevice,
  SignalQualityUpdate,
} from "../types";

export type DeviceMode = "raw" | "metric";
export type QualityMode = "strict" | "standard" | "lenient";

/** The selected device: a saved record, or only the three live members when none is saved. */
export type SelectedDevice = Partial<SavedDevice> & Pick<SavedDevice, "status" | "connectionState" | "osStatus">;

export interface DevicePanelState {
  availableDevices: AvailableDevice[];
  savedDevices: SavedDevice[];
  selectedDevice: SelectedDevice | null;
  enableLsl: boolean;
  enableInterpolation: boolean;
  savePacketLossForAttachment: boolean;
  savePacketLossPerRecording: boolean;
  recordingData: PacketData | null;
  dataIsBeingStreamed: boolean;
  outputDirectory: string;
  deviceLogs: DeviceLogEntry[];
  signalDataQuality: Partial<SignalQualityUpdate> | null;
  batteryLevel: number | null;
  firmwareVersion: string | null;
  deviceConfigIsLoading: boolean;
  activeRecording: boolean | null;
  lastConnectingTime: number | null;
  /** Time of the last "connecting" per device id: the 10 s rule applies per device. */
  lastConnectingTimes: Record<string, number>;
  deviceToLink: SavedDevice | null;
  deviceMode: DeviceMode | null;
  packetLoss: number | null;
  selectedProtocol: string | null;
  showBluetoothModal: boolean;
  qualityMode: QualityMode;
  showDiagnostics: boolean;
}

export const initialDevicePanelState: DevicePanelState = {
  availableDevices: [],
  savedDevices: [],
  selectedDevice: null,
  enableLsl: true,
  enableInterpolation: true,
  savePacketLossForAttachment: false,
  savePacketLossPerRecording: false,
  recordingData: null,
  dataIsBeingStreamed: false,
  outputDirectory: "",
  deviceLogs: [],
  signalDataQuality: null,
  batteryLevel: null,
  firmwareVersion: null,
  deviceConfigIsLoading: false,
  activeRecording: null,
  lastConnectingTime: null,
  lastConnectingTimes: {},
  deviceToLink: null,
  deviceMode: null,
  packetLoss: null,
  selectedProtocol: null,
  showBluetoothModal: false,
  qualityMode: "standard",
  showDiagnostics: false,
};

/** A "disconnected" this soon after the device's "connecting" is a stale report. */
export const CONNECTING_GRACE_MS = 10_000;
/** Log entries with the same content closer than this are kept once. */
export const DUPLICATE_LOG_WINDOW_MS = 1_000;
/** Oldest entries leave the device log beyond this many. */
export const MAX_DEVICE_LOG_ENTRIES = 500;

export interface DeviceStatusChange {
  deviceId: string;
  status: string;
}

function isDuplicateLog(logs: DeviceLogEntry[], entry: DeviceLogEntry): boolean {
  const at = Date.parse(entry.timestamp);
  if (Number.isNaN(at)) return false;
  // The log is bounded, and times are parsed only for entries of equal content.
  for (let i = logs.length - 1; i >= 0; i--) {
    const other = logs[i];
    if (other.content !== entry.content) continue;
    const otherAt = Date.parse(other.timestamp);
    if (!Number.isNaN(otherAt) && Math.abs(otherAt - at) < DUPLICATE_LOG_WINDOW_MS) return true;
  }
  return false;
}

/**
 * Whether a device list leaves the selection as it is during an attach. The attach marks the
 * selection "connecting"; a list fetched before the shell took the attach still reports it
 * detached (or not at all), which would undo that mark, so such a report waits out the grace
 * time of the last "connecting". Any other status is the library's own progress and applies.
 */
function holdsAttach(state: DevicePanelState, selected: SelectedDevice, listed: AvailableDevice | undefined, now: number): boolean {
  if (selected.connectionState === "connecting") return true;
  if (selected.status !== "connecting") return false;
  if (listed?.status && listed.status !== "disconnected") return false;
  const connectingAt = selected.id === undefined ? undefined : state.lastConnectingTimes[selected.id];
  return connectingAt === undefined || now - connectingAt < CONNECTING_GRACE_MS;
}

function appendSaved(state: DevicePanelState, device: SavedDevice): void {
  const listed = state.availableDevices.find((d) => d.id === device.id);
  const record = { ...device, osStatus: listed?.osStatus || device.osStatus || "Not Connected" };
  state.savedDevices.push(record);
  if (!state.selectedDevice) state.selectedDevice = record;
}

const devicePanelSlice = createSlice({
  name: "devicePanel",
  initialState: initialDevicePanelState,
  reducers: {
    setBatteryLevel(state, action: PayloadAction<number | null>) {
      console.log(`Updating battery level in Redux: ${action.payload}%`);
      state.batteryLevel = action.payload;
    },
    setFirmwareVersion(state, action: PayloadAction<string | null>) {
      console.log(`Updating firmware version in Redux: ${action.payload}`);
      state.firmwareVersion = action.payload;
    },
    setShowBluetoothModal(state, action: PayloadAction<boolean>) {
      state.showBluetoothModal = action.payload;
    },
    setLsl(state, action: PayloadAction<boolean>) {
      console.log("Setting LSL");
      state.enableLsl = action.payload;
    },
    updateConnectionData(state, action: PayloadAction<PacketData | null>) {
      state.recordingData = action.payload;
      state.dataIsBeingStreamed = action.payload != null;
    },
    setOutputDirectory(state, action: PayloadAction<string>) {
      console.log("Setting output directory:", action.payload);
      state.outputDirectory = action.payload;
    },
    updateSignalQuality(state, action: PayloadAction<SignalQualityUpdate | null>) {
      state.signalDataQuality = { ...(action.payload ?? {}) };
    },
    addDeviceLog: {
      reducer(state, action: PayloadAction<DeviceLogEntry>) {
        const entry = action.payload;
        console.log("Adding device log:", entry);
        if (isDuplicateLog(state.deviceLogs, entry)) return;
        state.deviceLogs.push(entry);
        const excess = state.deviceLogs.length - MAX_DEVICE_LOG_ENTRIES;
        if (excess > 0) state.deviceLogs.splice(0, excess);
      },
      prepare(entry: Omit<DeviceLogEntry, "id"> & { id?: string }) {
        return { payload: { ...entry, id: newId() } };
      },
    },
    clearDeviceLogs(state) {
      state.deviceLogs = [];
    },
    updateDevices: {
      reducer() {
        console.log("📱 updateDevices called with no payload - triggering refresh without state change");
      },
      prepare() {
        return { payload: undefined };
      },
    },
    updateDeviceStatus: {
      reducer(state, action: PayloadAction<DeviceStatusChange, string, { now: number }>) {
        const { deviceId, status } = action.payload;
        const now = action.meta.now;
        if (status === "connecting") {
          state.lastConnectingTime = now;
          state.lastConnectingTimes[deviceId] = now;
        }
        const connectingAt = state.lastConnectingTimes[deviceId];
        if (status === "disconnected" && connectingAt !== undefined && now - connectingAt < CONNECTING_GRACE_MS) {
          console.log("Ignoring disconnected status because it's too close to connecting state");
          return;
        }
        const selected = state.selectedDevice?.id === deviceId ? state.selectedDevice : null;
        const listed = state.availableDevices.find((d) => d.id === deviceId);
        const previous = (selected ? selected.status : listed?.status) || "unknown";
        if (selected) selected.status = status;
        if (listed) listed.status = status;
        if (previous !== status) {
          console.log(`[STATUS_CHANGE] Device ${deviceId} status changed from '${previous}' to '${status}'`);
        }
      },
      prepare(change: DeviceStatusChange) {
        return { payload: change, meta: { now: Date.now() } };
      },
    },
    setDeviceToLink(state, action: PayloadAction<SavedDevice>) {
      console.log("Setting device to link:", action.payload);
      state.deviceToLink = action.payload;
      state.deviceMode = null;
    },
    clearDeviceToLink(state) {
      console.log("Clearing device to link");
      state.deviceToLink = null;
      state.deviceMode = null;
    },
    setDeviceMode(state, action: PayloadAction<DeviceMode>) {
      console.log("Setting device mode:", action.payload);
      state.deviceMode = action.payload;
    },
    setPacketLoss(state, action: PayloadAction<number | null>) {
      console.log(`Updating packet loss in Redux: ${action.payload}%`);
      state.packetLoss = action.payload;
    },
    setQualityMode(state, action: PayloadAction<QualityMode>) {
      console.log(`Updating quality mode in Redux: ${action.payload}`);
      state.qualityMode = action.payload;
    },
    setShowDiagnostics(state, action: PayloadAction<boolean>) {
      state.showDiagnostics = action.payload;
    },
    setActiveRecording(state, action: PayloadAction<boolean>) {
      console.log(`Updating active recording in Redux: ${action.payload}`);
      state.activeRecording = action.payload;
    },
  },
  extraReducers: (builder) => {
    builder
      .addCase(loadStoredDevices.fulfilled, (state, action) => {
        console.log("Loaded stored devices:", action.payload);
        // The device list fetched beside this load may have arrived first: its OS status
        // is newer than the saved one and would otherwise wait for the next poll.
        const byId = new Map(state.availableDevices.map((d) => [d.id, d.osStatus]));
        state.savedDevices = action.payload.map((d) => (byId.has(d.id) ? { ...d, osStatus: byId.get(d.id)! } : d));
      })
      .addCase(subscribeToNotifications.fulfilled, (_state, action) => {
        console.log("Subscribed to notifications successful:", action.payload);
      })
      .addCase(loadStoredConfig.fulfilled, (state, action) => {
        console.log("Loaded stored config:", action.payload);
        state.outputDirectory = action.payload.saveToPath;
      })
      .addCase(getDevices.pending, () => {
        console.log("Listing devices pending");
      })
      .addCase(getDevices.rejected, (_state, action) => {
        console.log("Listed devices rejected:", action.error.message);
      })
      .addCase(getDevices.fulfilled, (state, action) => {
        state.availableDevices = action.payload.map(({ os_status, connection_state, ...rest }) => ({
          ...rest,
          osStatus: os_status,
          connectionState: connection_state,
        }));
        const byId = new Map(state.availableDevices.map((d) => [d.id, d]));
        for (const saved of state.savedDevices) saved.osStatus = byId.get(saved.id)?.osStatus ?? "Not Connected";
        const selected = state.selectedDevice;
        if (!selected) {
          console.log("No selected device to update");
          return;
        }
        const match = selected.id === undefined ? undefined : byId.get(selected.id);
        console.log("Selected device:", selected);
        console.log("Available device match:", match);
        if (holdsAttach(state, selected, match, action.meta.now)) {
          console.log("Not updating device status because it's in connecting state");
          return;
        }
        console.log("Updating selected device status from available device");
        selected.status = match?.status ?? "";
        selected.connectionState = match?.connectionState ?? "";
        selected.osStatus = match?.osStatus ?? "";
      })
      .addCase(selectDevice.fulfilled, (state, action) => {
        state.selectedDevice = action.payload;
      })
      .addCase(setProtocol.pending, () => {
        console.log("Setting protocol pending");
      })
      .addCase(setProtocol.fulfilled, (state, action) => {
        console.log("Protocol set successfully:", action.payload);
        state.selectedProtocol = action.payload ?? null;
      })
      .addCase(setProtocol.rejected, (_state, action) => {
        console.log("Failed to set protocol:", action.error.message);
      })
      .addCase(setDeviceConfiguration.pending, (state) => {
        console.log("Setting device configuration pending");
        state.deviceConfigIsLoading = true;
      })
      .addCase(setDeviceConfiguration.fulfilled, (state, action) => {
        console.log("Device configuration set successfully:", action.payload);
        state.selectedDevice = action.payload.selectedDevice;
        state.selectedProtocol = action.payload.selectedProtocol;
        state.deviceConfigIsLoading = false;
      })
      .addCase(setDeviceConfiguration.rejected, (state, action) => {
        console.log("Failed to set device configuration:", action.error.message);
        state.deviceConfigIsLoading = false;
      })
      .addCase(saveDevice.fulfilled, (state, action) => {
        console.log("Saved device fulfilled:", action.payload);
        appendSaved(state, action.payload);
      })
      .addCase(updateDevice.fulfilled, (state, action) => {
        console.log("Updated device fulfilled:", action.payload);
        state.savedDevices = state.savedDevices.filter((d) => d.id !== action.payload.id);
        appendSaved(state, action.payload);
      })
      .addCase(removeDevice.fulfilled, (state, action) => {
        console.log("Removed device fulfilled:", action.payload);
        state.savedDevices = state.savedDevices.filter((d) => d.id !== action.payload);
        if (state.selectedDevice?.id === action.payload) state.selectedDevice = state.savedDevices[0] ?? null;
      })
      .addCase(saveConfig.fulfilled, (_state, action) => {
        console.log("Saved config fulfilled:", action.payload);
      })
      .addCase(subscribeToDataUpdates.fulfilled, (_state, action) => {
        console.log("Subscribed to data updates successful:", action.payload);
      })
      .addCase(subscribeToDataUpdates.rejected, (_state, action) => {
        console.log("Subscribed to data updates unsuccessful:", action.error.message);
      })
      .addCase(startRecording.pending, () => {
        console.log("Start recording pending");
      })
      .addCase(startRecording.fulfilled, (state, action) => {
        console.log("Start recording successfully:", action.payload);
        state.activeRecording = action.payload;
      })
      .addCase(stopRecording.fulfilled, (state) => {
        console.log("Stopped recording fulfilled");
        state.activeRecording = false;
      });
  },
  selectors: {
    selectAvailableDevices: (s) => s.availableDevices,
    selectSavedDevices: (s) => s.savedDevices,
    selectSelectedDevice: (s) => s.selectedDevice,
    selectSelectedProtocol: (s) => s.selectedProtocol,
    selectRecordingData: (s) => s.recordingData,
    selectDataIsBeingStreamed: (s) => s.dataIsBeingStreamed,
    selectOutputDirectory: (s) => s.outputDirectory,
    selectDeviceLogs: (s) => s.deviceLogs,
    selectSignalDataQuality: (s) => s.signalDataQuality,
    selectBatteryLevel: (s) => s.batteryLevel,
    selectFirmwareVersion: (s) => s.firmwareVersion,
    selectActiveRecording: (s) => s.activeRecording,
    selectDeviceToLink: (s) => s.deviceToLink,
    selectDeviceMode: (s) => s.deviceMode,
    selectPacketLoss: (s) => s.packetLoss,
    selectQualityMode: (s) => s.qualityMode,
    selectShowDiagnostics: (s) => s.showDiagnostics,
    selectShowBluetoothModal: (s) => s.showBluetoothModal,
    selectDeviceConfigIsLoading: (s) => s.deviceConfigIsLoading,
  },
});

export const devicePanelReducer = devicePanelSlice.reducer;
export const devicePanelActions = devicePanelSlice.actions;
export const {
  setBatteryLevel,
  setFirmwareVersion,
  setShowBluetoothModal,
  setLsl,
  updateConnectionData,
  setOutputDirectory,
  updateSignalQuality,
  addDeviceLog,
  clearDeviceLogs,
  updateDevices,
  updateDeviceStatus,
  setDeviceToLink,
  clearDeviceToLink,
  setDeviceMode,
  setPacketLoss,
  setQualityMode,
  setShowDiagnostics,
  setActiveRecording,
} = devicePanelSlice.actions;
export const devicePanelSelectors = devicePanelSlice.selectors;
export default devicePanelSlice;
