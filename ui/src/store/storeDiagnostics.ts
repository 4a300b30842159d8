// The debug lines that follow store actions, written after the reducers ran so
// that reducers only reduce. Silent outside development builds (log.ts).
import type { Action, ListenerMiddlewareInstance } from "@reduxjs/toolkit";
import { log } from "../log";
import {
  addDeviceLog,
  clearDeviceToLink,
  holdsAttach,
  isStaleDisconnect,
  setActiveRecording,
  setBatteryLevel,
  setDeviceMode,
  setDeviceToLink,
  setFirmwareVersion,
  setLsl,
  setOutputDirectory,
  setPacketLoss,
  setQualityMode,
  statusBefore,
  updateDevices,
  updateDeviceStatus,
} from "./devicePanelSlice";
import type { DevicePanelState } from "./devicePanelState";
import {
  getDevices,
  loadStoredConfig,
  loadStoredDevices,
  removeDevice,
  saveConfig,
  saveDevice,
  setDeviceConfiguration,
  setProtocol,
  startRecording,
  stopRecording,
  subscribeToDataUpdates,
  subscribeToNotifications,
  updateDevice,
} from "./devicePanelThunks";

type Matchable = { match: (action: unknown) => boolean };
type Line = (action: any) => unknown[];

const errorOf = (action: { error: { message?: string } }) => action.error.message;

// Each action and the line it writes.
const LINES: [Matchable, Line][] = [
  [setBatteryLevel, (a) => [`Updating battery level in Redux: ${a.payload}%`]],
  [setFirmwareVersion, (a) => [`Updating firmware version in Redux: ${a.payload}`]],
  [setLsl, () => ["Setting LSL"]],
  [setOutputDirectory, (a) => ["Setting output directory:", a.payload]],
  [addDeviceLog, (a) => ["Adding device log:", a.payload]],
  [updateDevices, () => ["📱 updateDevices called with no payload - triggering refresh without state change"]],
  [setDeviceToLink, (a) => ["Setting device to link:", a.payload]],
  [clearDeviceToLink, () => ["Clearing device to link"]],
  [setDeviceMode, (a) => ["Setting device mode:", a.payload]],
  [setPacketLoss, (a) => [`Updating packet loss in Redux: ${a.payload}%`]],
  [setQualityMode, (a) => [`Updating quality mode in Redux: ${a.payload}`]],
  [setActiveRecording, (a) => [`Updating active recording in Redux: ${a.payload}`]],
  [loadStoredDevices.fulfilled, (a) => ["Loaded stored devices:", a.payload]],
  [subscribeToNotifications.fulfilled, (a) => ["Subscribed to notifications successful:", a.payload]],
  [loadStoredConfig.fulfilled, (a) => ["Loaded stored config:", a.payload]],
  [getDevices.pending, () => ["Listing devices pending"]],
  [getDevices.rejected, (a) => ["Listed devices rejected:", errorOf(a)]],
  [setProtocol.pending, () => ["Setting protocol pending"]],
  [setProtocol.fulfilled, (a) => ["Protocol set successfully:", a.payload]],
  [setProtocol.rejected, (a) => ["Failed to set protocol:", errorOf(a)]],
  [setDeviceConfiguration.pending, () => ["Setting device configuration pending"]],
  [setDeviceConfiguration.fulfilled, (a) => ["Device configuration set successfully:", a.payload]],
  [setDeviceConfiguration.rejected, (a) => ["Failed to set device configuration:", errorOf(a)]],
  [saveDevice.fulfilled, (a) => ["Saved device fulfilled:", a.payload]],
  [updateDevice.fulfilled, (a) => ["Updated device fulfilled:", a.payload]],
  [removeDevice.fulfilled, (a) => ["Removed device fulfilled:", a.payload]],
  [saveConfig.fulfilled, (a) => ["Saved config fulfilled:", a.payload]],
  [subscribeToDataUpdates.fulfilled, (a) => ["Subscribed to data updates successful:", a.payload]],
  [subscribeToDataUpdates.rejected, (a) => ["Subscribed to data updates unsuccessful:", errorOf(a)]],
  [startRecording.pending, () => ["Start recording pending"]],
  [startRecording.fulfilled, (a) => ["Start recording successfully:", a.payload]],
  [stopRecording.fulfilled, () => ["Stopped recording fulfilled"]],
];

type PanelRoot = { devicePanel: DevicePanelState };

/** What a status change did, told from the state before it. */
function statusChangeLines(action: ReturnType<typeof updateDeviceStatus>, before: DevicePanelState): unknown[][] {
  const { deviceId, status } = action.payload;
  if (isStaleDisconnect(before, action.payload, action.meta.now)) return [["Ignoring disconnected status because it's too close to connecting state"]];
  const previous = statusBefore(before, deviceId);
  return previous === status ? [] : [[`[STATUS_CHANGE] Device ${deviceId} status changed from '${previous}' to '${status}'`]];
}

/** How a device list met the selection, told from the state before and after it. */
function deviceListLines(action: ReturnType<typeof getDevices.fulfilled>, before: DevicePanelState, after: DevicePanelState): unknown[][] {
  const selected = before.selectedDevice;
  if (!selected) return [["No selected device to update"]];
  const match = selected.id === undefined ? undefined : after.availableDevices.find((d) => d.id === selected.id);
  const held = holdsAttach(before, selected, match, action.meta.now);
  return [
    ["Selected device:", selected],
    ["Available device match:", match],
    [held ? "Not updating device status because it's in connecting state" : "Updating selected device status from available device"],
  ];
}

export function startStoreDiagnostics(startListening: ListenerMiddlewareInstance["startListening"]): void {
  // Production builds write no debug line, so they need not match every action.
  if (import.meta.env.PROD) return;
  startListening({
    predicate: (action: Action) => LINES.some(([creator]) => creator.match(action)),
    effect: (action) => {
      for (const [creator, line] of LINES) if (creator.match(action)) log.debug(...line(action));
    },
  });
  startListening({
    actionCreator: updateDeviceStatus,
    effect: (action, api) => {
      for (const line of statusChangeLines(action, (api.getOriginalState() as PanelRoot).devicePanel)) log.debug(...line);
    },
  });
  startListening({
    actionCreator: getDevices.fulfilled,
    effect: (action, api) => {
      const before = (api.getOriginalState() as PanelRoot).devicePanel;
      const after = (api.getState() as PanelRoot).devicePanel;
      for (const line of deviceListLines(action, before, after)) log.debug(...line);
    },
  });
}
