// Texts the screen shows, and the one way it shows them: a toast and the same line in the session log.
import type { Dispatch } from "@reduxjs/toolkit";
import { nowIso } from "../../ids";
import { addDeviceLog } from "../../store/devicePanelSlice";
import { addToast, makeToast } from "../../store/toastsSlice";
import type { DeviceLogType, ToastType } from "../../types";

export const TEXTS = {
  attached: "Device attached",
  stalled: "The device has stopped streaming data, please detach and attach again",
  stillStalled: "The device is still not streaming data, please detach and attach again",
  osDisconnected: "Device was disconnected from the operating system. The connection has been closed.",
  osDisconnectFailed: "Error handling OS disconnection",
  stopFailed: "Failed to stop recording",
} as const;

const LOG_TYPE: Record<ToastType, DeviceLogType> = { info: "info", success: "info", warning: "warning", danger: "error" };

/** A toast, and the same text as a session log entry stamped now. */
export function announce(dispatch: Dispatch, type: ToastType, message: string): void {
  dispatch(addToast(makeToast(type, message)));
  dispatch(addDeviceLog({ timestamp: nowIso(), content: message, type: LOG_TYPE[type] }));
}
