// What the page does with each event the shell pushes.
import type { Dispatch } from "@reduxjs/toolkit";
import { listen } from "../bridge/ipc";
import { EVENTS } from "../constants";
import { nowIso } from "../ids";
import { updateBatteryLevel } from "../store/batterySlice";
import {
  addDeviceLog,
  setBatteryLevel,
  setFirmwareVersion,
  updateConnectionData,
  updateSignalQuality,
} from "../store/devicePanelSlice";
import { addToast, makeToast } from "../store/toastsSlice";
import { shellText } from "./shellText";
import type {
  BatteryLevelUpdate,
  DeviceLogEntry,
  DeviceLogType,
  DeviceStatusUpdate,
  FirmwareVersionUpdate,
  NotificationMessage,
  PacketData,
  SignalQualityUpdate,
  ToastType,
} from "../types";

export type Unlisten = () => void;

export const SUBSCRIPTION_SLOTS = ["unlistenDeviceDataUpdates", "unlistenDeviceStatus", "unlistenSignalQualityUpdate"] as const;
export type SubscriptionSlot = (typeof SUBSCRIPTION_SLOTS)[number];

declare global {
  interface Window {
    unlistenDeviceDataUpdates?: Unlisten | null;
    unlistenDeviceStatus?: Unlisten | null;
    unlistenSignalQualityUpdate?: Unlisten | null;
  }
}

export const STREAMING_STARTED = "Device is now streaming data";

const NOTIFICATION_TYPES: Record<string, { toast: ToastType; log: DeviceLogType }> = {
  info: { toast: "info", log: "info" },
  success: { toast: "success", log: "info" },
  warning: { toast: "warning", log: "warning" },
  error: { toast: "danger", log: "error" },
};

/** How a notification shows; a type the page does not know shows as "info". */
export function notificationTypes(type: unknown): { toast: ToastType; log: DeviceLogType } {
  return (typeof type === "string" && Object.hasOwn(NOTIFICATION_TYPES, type) && NOTIFICATION_TYPES[type]) || NOTIFICATION_TYPES.info;
}

// Counts subscriptions started per slot, so one that finishes after a newer
// one started releases itself instead of taking the slot.
const slotGeneration: Record<SubscriptionSlot, number> = {
  unlistenDeviceDataUpdates: 0,
  unlistenDeviceStatus: 0,
  unlistenSignalQualityUpdate: 0,
};

async function listenThroughSlot<T>(slot: SubscriptionSlot, event: string, handler: (payload: T | undefined) => void): Promise<void> {
  const generation = ++slotGeneration[slot];
  releaseSlot(slot);
  const unlisten = await listen<T>(event, (e) => handler(e?.payload));
  if (generation !== slotGeneration[slot]) {
    unlisten();
    return;
  }
  window[slot] = unlisten;
}

export function releaseSlot(slot: SubscriptionSlot): void {
  const unlisten = window[slot];
  window[slot] = null;
  if (unlisten) unlisten();
}

/** The detach step: every store subscription ends. */
export function releaseAllSlots(): void {
  for (const slot of SUBSCRIPTION_SLOTS) {
    slotGeneration[slot]++;
    releaseSlot(slot);
  }
}

export function subscribeToDataUpdates(dispatch: Dispatch): Promise<void> {
  let streaming = false;
  return listenThroughSlot<PacketData[]>("unlistenDeviceDataUpdates", EVENTS.DEVICE_DATA, (batch) => {
    if (!Array.isArray(batch) || batch.length === 0) return;
    dispatch(updateConnectionData(batch[batch.length - 1]));
    if (streaming) return;
    streaming = true;
    dispatch(addToast(makeToast("info", STREAMING_STARTED)));
    dispatch(addDeviceLog({ timestamp: nowIso(), content: STREAMING_STARTED, type: "info" }));
  });
}

/** The log entry of a status line, or null when one of its fields is not text. */
export function statusLineEntry(line: unknown): Omit<DeviceLogEntry, "id"> | null {
  if (typeof line !== "object" || line === null) return null;
  const { timestamp, content, type } = line as Partial<Record<keyof DeviceStatusUpdate, unknown>>;
  const fields = { timestamp: shellText(timestamp), content: shellText(content), type: shellText(type) };
  if (fields.timestamp === null || fields.content === null || fields.type === null) return null;
  return { timestamp: fields.timestamp, content: fields.content, type: fields.type as DeviceLogType };
}

export function subscribeToDeviceLogs(dispatch: Dispatch): Promise<void> {
  return listenThroughSlot<DeviceStatusUpdate>("unlistenDeviceStatus", EVENTS.DEVICE_STATUS, (line) => {
    if (!line) return;
    const entry = statusLineEntry(line);
    if (entry) dispatch(addDeviceLog(entry));
    else console.log("[subscriptions] Dropped a status line whose fields are not text:", line);
  });
}

export function subscribeToSignalQualityUpdates(dispatch: Dispatch): Promise<void> {
  return listenThroughSlot<SignalQualityUpdate>("unlistenSignalQualityUpdate", EVENTS.SIGNAL_QUALITY, (quality) => {
    if (!quality) return;
    dispatch(updateSignalQuality(quality));
  });
}

/** Held for the page's life; the caller keeps the unlisten function if it wants one. */
export function subscribeToNotifications(dispatch: Dispatch): Promise<Unlisten> {
  return listen<NotificationMessage>(EVENTS.NOTIFICATIONS, (e) => {
    const notification = e?.payload;
    if (!notification) return;
    const types = notificationTypes(notification.type);
    const message = String(notification.message ?? "");
    dispatch(addToast(makeToast(types.toast, message)));
    dispatch(addDeviceLog({ timestamp: nowIso(), content: message, type: types.log }));
  });
}

/** Battery reports of the shown device; reports of other devices are only noted. */
export async function watchBatteryLevel(deviceId: string | null | undefined, dispatch: Dispatch): Promise<Unlisten | null> {
  if (!deviceId) {
    console.log("useBatteryPolling: No deviceId provided, skipping listener setup");
    return null;
  }
  const unlisten = await listen<BatteryLevelUpdate>(EVENTS.BATTERY_LEVEL, (e) => {
    const report = e?.payload;
    if (!report) return;
    if (report.device_id !== deviceId) {
      console.log(`useBatteryPolling: Ignoring battery update for different device: ${report.device_id} (expected: ${deviceId})`);
      return;
    }
    dispatch(updateBatteryLevel({ deviceId, batteryLevel: report.battery_level, timestamp: report.timestamp }));
    dispatch(setBatteryLevel(report.battery_level));
  });
  return () => {
    console.log(`useBatteryPolling: Cleaning up battery listener for device ${deviceId}`);
    unlisten();
  };
}

/** The shown firmware version follows every report, whatever device it names. */
export function watchFirmwareVersion(dispatch: Dispatch): Promise<Unlisten> {
  return listen<FirmwareVersionUpdate>(EVENTS.FIRMWARE_VERSION, (e) => {
    const report = e?.payload;
    if (!report) return;
    dispatch(setFirmwareVersion(report.firmware_version));
  });
}
