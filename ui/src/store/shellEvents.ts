// The store's one listener middleware. Shell events enter the store only here: it holds
// the listeners each slot asks for and dispatches the store's own actions per event.
// The metric session's timers and the store's debug lines live on it too.
import { createListenerMiddleware, type Dispatch } from "@reduxjs/toolkit";
import { EVENTS } from "../constants";
import { nowIso } from "../ids";
import { log } from "../log";
import { notificationTypes, STREAMING_STARTED, statusLineEntry } from "./subscriptions";
import type {
  BatteryLevelUpdate,
  FirmwareVersionUpdate,
  NotificationMessage,
  PacketData,
  SignalQualityUpdate,
} from "../types";
import { updateBatteryLevel } from "./batterySlice";
import { addDeviceLog, setBatteryLevel, setFirmwareVersion, updateConnectionData, updateSignalQuality } from "./devicePanelSlice";
import { slotHeld, slotReleased, slotWanted, type SlotKind, type SlotRequest } from "./eventSlots";
import { HeldSlots, type EventHandler } from "./heldSlots";
import { startMetricSessionEffects } from "./metricSessionEffects";
import { notificationArrived } from "./recordingStopNotice";
import { startStoreDiagnostics } from "./storeDiagnostics";
import { addToast, makeToast } from "./toastsSlice";

type Binding = (wanted: SlotRequest, api: { dispatch: Dispatch; getState: () => unknown }) => EventHandler[];

const rawBindings: Record<Exclude<SlotKind, "metric">, Binding> = {
  deviceData: (_wanted, { dispatch }) => {
    let streaming = false;
    return [
      {
        event: EVENTS.DEVICE_DATA,
        handle: (batch: PacketData[] | undefined) => {
          if (!Array.isArray(batch) || batch.length === 0) return;
          dispatch(updateConnectionData(batch[batch.length - 1]));
          if (streaming) return;
          streaming = true;
          dispatch(addToast(makeToast("info", STREAMING_STARTED)));
          dispatch(addDeviceLog({ timestamp: nowIso(), content: STREAMING_STARTED, type: "info" }));
        },
      },
    ];
  },
  deviceStatus: (_wanted, { dispatch }) => [
    {
      event: EVENTS.DEVICE_STATUS,
      handle: (line: unknown) => {
        if (!line) return;
        const entry = statusLineEntry(line);
        if (entry) dispatch(addDeviceLog(entry));
        else log.debug("[subscriptions] Dropped a status line whose fields are not text:", line);
      },
    },
  ],
  signalQuality: (_wanted, { dispatch }) => [
    {
      event: EVENTS.SIGNAL_QUALITY,
      handle: (quality: SignalQualityUpdate | undefined) => {
        if (quality) dispatch(updateSignalQuality(quality));
      },
    },
  ],
  notifications: (_wanted, { dispatch }) => [
    {
      event: EVENTS.NOTIFICATIONS,
      handle: (notification: NotificationMessage | undefined) => {
        if (!notification) return;
        const types = notificationTypes(notification.type);
        const message = String(notification.message ?? "");
        dispatch(notificationArrived({ ...notification, message }));
        dispatch(addToast(makeToast(types.toast, message)));
        dispatch(addDeviceLog({ timestamp: nowIso(), content: message, type: types.log }));
      },
    },
  ],
  battery: ({ deviceId = "" }, { dispatch }) => [
    {
      event: EVENTS.BATTERY_LEVEL,
      handle: (report: BatteryLevelUpdate | undefined) => {
        if (!report) return;
        if (report.device_id !== deviceId) {
          log.debug(`useBatteryPolling: Ignoring battery update for different device: ${report.device_id} (expected: ${deviceId})`);
          return;
        }
        dispatch(updateBatteryLevel({ deviceId, batteryLevel: report.battery_level, timestamp: report.timestamp }));
        dispatch(setBatteryLevel(report.battery_level));
      },
    },
  ],
  firmware: (_wanted, { dispatch }) => [
    {
      event: EVENTS.FIRMWARE_VERSION,
      handle: (report: FirmwareVersionUpdate | undefined) => {
        if (report) dispatch(setFirmwareVersion(report.firmware_version));
      },
    },
  ],
};

/** One per store: its slots, listeners and timers belong to that store alone. */
export function createShellEvents() {
  const listener = createListenerMiddleware();
  const slots = new HeldSlots();
  const bindings: Record<SlotKind, Binding> = { ...rawBindings, metric: startMetricSessionEffects(listener.startListening, slots) };

  startStoreDiagnostics(listener.startListening);
  listener.startListening({
    actionCreator: slotWanted,
    effect: async ({ payload: wanted }, api) => {
      try {
        await slots.hold(wanted.slot, wanted.request, bindings[wanted.kind](wanted, api));
      } catch (error) {
        api.dispatch(slotHeld({ request: wanted.request, error }));
        return;
      }
      api.dispatch(slotHeld({ request: wanted.request }));
    },
  });
  listener.startListening({
    actionCreator: slotReleased,
    effect: ({ payload }) => slots.release(payload.slot, payload.request),
  });
  return listener.middleware;
}
