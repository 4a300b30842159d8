// devicePanel actions its thunks dispatch too; the slice reduces them in extraReducers.
import { createAction } from "@reduxjs/toolkit";

export interface DeviceStatusChange {
  deviceId: string;
  status: string;
}

export const clearDeviceLogs = createAction("devicePanel/clearDeviceLogs");

/** The time rides along: a "disconnected" is weighed against the device's last "connecting". */
export const updateDeviceStatus = createAction("devicePanel/updateDeviceStatus", (change: DeviceStatusChange) => ({
  payload: change,
  meta: { now: Date.now() },
}));
