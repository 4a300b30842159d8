// The shell events the page asks for, and how each one reads. The listening
// itself is the shell-events middleware's (shellEvents.ts).
import type { Dispatch } from "@reduxjs/toolkit";
import { holdSlot, slotReleased, type SlotKind } from "./eventSlots";
import { shellText } from "../services/shellText";
import { log } from "../log";
import type { Unlisten } from "./heldSlots";
import type { DeviceLogEntry, DeviceLogType, DeviceStatusUpdate, ToastType } from "../types";

export type { Unlisten };

/** The slots a detach empties; notifications, battery and firmware reports are held apart. */
export const SUBSCRIPTION_SLOTS = ["deviceData", "deviceStatus", "signalQuality"] as const satisfies readonly SlotKind[];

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

/** The log entry of a status line, or null when one of its fields is not text. */
export function statusLineEntry(line: unknown): Omit<DeviceLogEntry, "id"> | null {
  if (typeof line !== "object" || line === null) return null;
  const { timestamp, content, type } = line as Partial<Record<keyof DeviceStatusUpdate, unknown>>;
  const fields = { timestamp: shellText(timestamp), content: shellText(content), type: shellText(type) };
  if (fields.timestamp === null || fields.content === null || fields.type === null) return null;
  return { timestamp: fields.timestamp, content: fields.content, type: fields.type as DeviceLogType };
}

const holdOwnSlot = (dispatch: Dispatch, kind: SlotKind) => holdSlot(dispatch, { slot: kind, kind }).then(() => undefined);

/** Holds the slot of its own kind; the answer ends that hold (and no newer one). */
async function holdUntilReleased(dispatch: Dispatch, kind: SlotKind, deviceId?: string): Promise<Unlisten> {
  const request = await holdSlot(dispatch, { slot: kind, kind, deviceId });
  return () => dispatch(slotReleased({ slot: kind, request }));
}

/** Each attachment subscribes anew and is announced once. */
export const subscribeToDataUpdates = (dispatch: Dispatch): Promise<void> => holdOwnSlot(dispatch, "deviceData");
export const subscribeToDeviceLogs = (dispatch: Dispatch): Promise<void> => holdOwnSlot(dispatch, "deviceStatus");
export const subscribeToSignalQualityUpdates = (dispatch: Dispatch): Promise<void> => holdOwnSlot(dispatch, "signalQuality");

/** Held for the page's life; the caller keeps the unlisten function if it wants one. */
export const subscribeToNotifications = (dispatch: Dispatch): Promise<Unlisten> => holdUntilReleased(dispatch, "notifications");

/** The detach step: every store subscription of the attachment ends. */
export function releaseAllSlots(dispatch: Dispatch): void {
  for (const slot of SUBSCRIPTION_SLOTS) dispatch(slotReleased({ slot }));
}

/** Battery reports of the shown device; reports of other devices are only noted. */
export async function watchBatteryLevel(deviceId: string | null | undefined, dispatch: Dispatch): Promise<Unlisten | null> {
  if (!deviceId) {
    log.debug("useBatteryPolling: No deviceId provided, skipping listener setup");
    return null;
  }
  const release = await holdUntilReleased(dispatch, "battery", deviceId);
  return () => {
    log.debug(`useBatteryPolling: Cleaning up battery listener for device ${deviceId}`);
    release();
  };
}

/** The shown firmware version follows every report, whatever device it names. */
export const watchFirmwareVersion = (dispatch: Dispatch): Promise<Unlisten> => holdUntilReleased(dispatch, "firmware");
