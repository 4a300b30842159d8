import { createSlice, type PayloadAction } from "@reduxjs/toolkit";
import { newId } from "../ids";
import {
  getDevices,
  loadStoredConfig,
  loadStoredDevices,
  removeDevice,
  saveDevice,
  selectDevice,
  setDeviceConfiguration,
  setProtocol,
  startRecording,
  stopRecording,
  updateDevice,
} from "./devicePanelThunks";
import { clearDeviceLogs, updateDeviceStatus, type DeviceStatusChange } from "./devicePanelActions";
import { initialDevicePanelState, type DevicePanelState, type SelectedDevice } from "./devicePanelState";
import type { DeviceMode, QualityMode } from "./devicePanelState";
import type { AvailableDevice, DeviceLogEntry, PacketData, SavedDevice, SignalQualityUpdate } from "../types";

export * from "./devicePanelState";
export { clearDeviceLogs, updateDeviceStatus };
export type { DeviceStatusChange };

/** A "disconnected" this soon after the device's "connecting" is a stale report. */
export const CONNECTING_GRACE_MS = 10_000;
/** Log entries with the same content closer than this are kept once. */
export const DUPLICATE_LOG_WINDOW_MS = 1_000;
/**
 * Oldest entries leave the device log beyond this many: it is emptied only when a device is
 * selected or configured, so an attachment of hours would grow it, and the page, without end.
 */
export const MAX_DEVICE_LOG_ENTRIES = 500;

/** Whether a status change is a "disconnected" that comes too soon after the device's "connecting". */
export function isStaleDisconnect(state: DevicePanelState, { deviceId, status }: DeviceStatusChange, now: number): boolean {
  const connectingAt = state.lastConnectingTimes[deviceId];
  return status === "disconnected" && connectingAt !== undefined && now - connectingAt < CONNECTING_GRACE_MS;
}

/** The status a change replaces: the selection's when it names the selection, else the listed device's. */
export function statusBefore(state: DevicePanelState, deviceId: string): string {
  const selected = state.selectedDevice?.id === deviceId ? state.selectedDevice : null;
  return (selected ? selected.status : state.availableDevices.find((d) => d.id === deviceId)?.status) || "unknown";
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
export function holdsAttach(state: DevicePanelState, selected: SelectedDevice, listed: AvailableDevice | undefined, now: number): boolean {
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
      state.batteryLevel = action.payload;
    },
    setFirmwareVersion(state, action: PayloadAction<string | null>) {
      state.firmwareVersion = action.payload;
    },
    setShowBluetoothModal(state, action: PayloadAction<boolean>) {
      state.showBluetoothModal = action.payload;
    },
    setLsl(state, action: PayloadAction<boolean>) {
      state.enableLsl = action.payload;
    },
    updateConnectionData(state, action: PayloadAction<PacketData | null>) {
      state.recordingData = action.payload;
      state.dataIsBeingStreamed = action.payload != null;
    },
    setOutputDirectory(state, action: PayloadAction<string>) {
      state.outputDirectory = action.payload;
    },
    updateSignalQuality(state, action: PayloadAction<SignalQualityUpdate | null>) {
      state.signalDataQuality = { ...(action.payload ?? {}) };
    },
    addDeviceLog: {
      reducer(state, action: PayloadAction<DeviceLogEntry>) {
        const entry = action.payload;
        if (isDuplicateLog(state.deviceLogs, entry)) return;
        state.deviceLogs.push(entry);
        const excess = state.deviceLogs.length - MAX_DEVICE_LOG_ENTRIES;
        if (excess > 0) state.deviceLogs.splice(0, excess);
      },
      prepare(entry: Omit<DeviceLogEntry, "id"> & { id?: string }) {
        return { payload: { ...entry, id: newId() } };
      },
    },
    // Only a signal: components that hear it ask for the device list again.
    updateDevices: {
      reducer() {},
      prepare() {
        return { payload: undefined };
      },
    },
    setDeviceToLink(state, action: PayloadAction<SavedDevice>) {
      state.deviceToLink = action.payload;
      state.deviceMode = null;
    },
    clearDeviceToLink(state) {
      state.deviceToLink = null;
      state.deviceMode = null;
    },
    setDeviceMode(state, action: PayloadAction<DeviceMode>) {
      state.deviceMode = action.payload;
    },
    setPacketLoss(state, action: PayloadAction<number | null>) {
      state.packetLoss = action.payload;
    },
    setQualityMode(state, action: PayloadAction<QualityMode>) {
      state.qualityMode = action.payload;
    },
    setShowDiagnostics(state, action: PayloadAction<boolean>) {
      state.showDiagnostics = action.payload;
    },
    setActiveRecording(state, action: PayloadAction<boolean>) {
      state.activeRecording = action.payload;
    },
  },
  extraReducers: (builder) => {
    builder
      .addCase(clearDeviceLogs, (state) => {
        state.deviceLogs = [];
      })
      .addCase(updateDeviceStatus, (state, action) => {
        const { deviceId, status } = action.payload;
        const now = action.meta.now;
        if (isStaleDisconnect(state, action.payload, now)) return;
        if (status === "connecting") {
          state.lastConnectingTime = now;
          state.lastConnectingTimes[deviceId] = now;
        }
        const selected = state.selectedDevice?.id === deviceId ? state.selectedDevice : null;
        const listed = state.availableDevices.find((d) => d.id === deviceId);
        if (selected) selected.status = status;
        if (listed) listed.status = status;
      })
      .addCase(loadStoredDevices.fulfilled, (state, action) => {
        // The device list fetched beside this load may have arrived first: its OS status
        // is newer than the saved one and would otherwise wait for the next poll.
        const byId = new Map(state.availableDevices.map((d) => [d.id, d.osStatus]));
        state.savedDevices = action.payload.map((d) => (byId.has(d.id) ? { ...d, osStatus: byId.get(d.id)! } : d));
      })
      .addCase(loadStoredConfig.fulfilled, (state, action) => {
        state.outputDirectory = action.payload.saveToPath;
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
        if (!selected) return;
        const match = selected.id === undefined ? undefined : byId.get(selected.id);
        if (holdsAttach(state, selected, match, action.meta.now)) return;
        selected.status = match?.status ?? "";
        selected.connectionState = match?.connectionState ?? "";
        selected.osStatus = match?.osStatus ?? "";
      })
      .addCase(selectDevice.fulfilled, (state, action) => {
        state.selectedDevice = action.payload;
      })
      .addCase(setProtocol.fulfilled, (state, action) => {
        state.selectedProtocol = action.payload ?? null;
      })
      .addCase(setDeviceConfiguration.pending, (state) => {
        state.deviceConfigIsLoading = true;
      })
      .addCase(setDeviceConfiguration.fulfilled, (state, action) => {
        state.selectedDevice = action.payload.selectedDevice;
        state.selectedProtocol = action.payload.selectedProtocol;
        state.deviceConfigIsLoading = false;
      })
      .addCase(setDeviceConfiguration.rejected, (state) => {
        state.deviceConfigIsLoading = false;
      })
      .addCase(saveDevice.fulfilled, (state, action) => {
        appendSaved(state, action.payload);
      })
      .addCase(updateDevice.fulfilled, (state, action) => {
        state.savedDevices = state.savedDevices.filter((d) => d.id !== action.payload.id);
        appendSaved(state, action.payload);
      })
      .addCase(removeDevice.fulfilled, (state, action) => {
        state.savedDevices = state.savedDevices.filter((d) => d.id !== action.payload);
        if (state.selectedDevice?.id === action.payload) state.selectedDevice = state.savedDevices[0] ?? null;
      })
      .addCase(startRecording.fulfilled, (state, action) => {
        state.activeRecording = action.payload;
      })
      .addCase(stopRecording.fulfilled, (state) => {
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
  updateDevices,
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
