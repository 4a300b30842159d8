// The metric session's timers and listeners, kept in the shell-events middleware.
// The screen's status follows the engine's own status of the device, read from its
// device list after every status line (and every few seconds while attached): the
// words inside a status line ("failed", "connected") name steps of the engine's work,
// not the state of the attachment.
import { createAction, isAnyOf, type Dispatch, type ListenerMiddlewareInstance } from "@reduxjs/toolkit";
import { drawSoon, drawing } from "../bridge/deliveryFrame";
import { EVENTS } from "../constants";
import { bluetoothService } from "../services/ShellClient";
import type { DeviceStatusUpdate, PacketData } from "../types";
import { updateDeviceStatus } from "./devicePanelSlice";
import type { SlotRequest } from "./eventSlots";
import type { EventHandler, HeldSlots } from "./heldSlots";
import { metricSessionActions as actions, type MetricEvent, type MetricSessionState } from "./metricSessionSlice";

/** Events are drawn at most this often; operations draw at once. */
export const PUBLISH_MS = 100;
/** The device list is asked at most this often, however many status lines arrive. */
export const ENGINE_CHECK_GAP_MS = 250;
/** ... and at least this often while attached. */
export const ENGINE_POLL_MS = 5000;

/** The session's listeners and checks end; its record stays until it is closed. */
export const metricListenersEnded = createAction<{ session: string }>("metricSession/listenersEnded");
/** An operation follows: the events gathered so far reach the session first. */
export const metricEventsDue = createAction<{ session: string }>("metricSession/eventsDue");
/** Something happened that the engine's status may answer: a check runs soon. */
export const engineCheckWanted = createAction<{ session: string }>("metricSession/engineCheckWanted");

export const metricSlot = (session: string) => `metric:${session}`;

/** The engine's own status of the device, from its device list; undefined when it lists none. */
export const engineStatusOf = async (deviceId: string): Promise<string | undefined> =>
  (await bluetoothService.devices()).find((d) => d.id === deviceId)?.status;

interface StoreApi {
  dispatch: Dispatch;
  getState: () => unknown;
}

interface Runtime {
  api: StoreApi;
  checkRunning: boolean;
  checkAgain: boolean;
  checkTimer: ReturnType<typeof setTimeout> | null;
  lastCheckAt: number;
  pollTimer: ReturnType<typeof setInterval> | null;
  publishTimer: ReturnType<typeof setTimeout> | null;
  reportedEngineStatus: string | undefined;
  /** Events since the last flush, oldest first. */
  events: MetricEvent[];
}

/** The last focus and contact packets of a batch, read from its end. */
function latestOfBatch(batch: PacketData[]): { p2: PacketData | null; quality: PacketData | null } {
  let p2: PacketData | null = null;
  let quality: PacketData | null = null;
  for (let i = batch.length - 1; i >= 0 && (p2 === null || quality === null); i--) {
    const type = batch[i]?.packetType;
    if (type === "p2" && p2 === null) p2 = batch[i];
    else if (type === "sensorQuality" && quality === null) quality = batch[i];
  }
  return { p2, quality };
}

const metricActions = isAnyOf(...Object.values(actions));
const recordIn = (state: unknown, session: string) => (state as { metricSession: MetricSessionState }).metricSession.sessions[session];
const recordOf = (api: { getState: () => unknown }, session: string) => recordIn(api.getState(), session);
const sessionOf = (action: unknown) => (action as { payload: { session: string } }).payload.session;

/** Registers the session's listeners; returns how a metric slot listens. */
export function startMetricSessionEffects(startListening: ListenerMiddlewareInstance["startListening"], slots: HeldSlots) {
  const runtimes = new Map<string, Runtime>();

  function runtimeOf(session: string, api: StoreApi): Runtime {
    let runtime = runtimes.get(session);
    if (!runtime) {
      runtime = {
        api,
        checkRunning: false,
        checkAgain: false,
        checkTimer: null,
        lastCheckAt: Number.NEGATIVE_INFINITY,
        pollTimer: null,
        publishTimer: null,
        reportedEngineStatus: undefined,
        events: [],
      };
      runtimes.set(session, runtime);
    }
    return runtime;
  }

  function flush(session: string, rt: Runtime): void {
    if (rt.events.length === 0) return;
    const events = rt.events;
    rt.events = [];
    rt.api.dispatch(actions.eventsArrived({ session, events }));
  }

  // Announced as a draw (deliveryFrame.ts): the decorations' steps and the
  // recording time wait for it rather than take a frame of their own.
  function publishSoon(session: string, rt: Runtime): void {
    if (rt.publishTimer !== null) return;
    drawSoon(PUBLISH_MS);
    rt.publishTimer = setTimeout(() => {
      rt.publishTimer = null;
      flush(session, rt);
      rt.api.dispatch(actions.published({ session }));
      drawing();
    }, PUBLISH_MS);
  }

  function stopChecks(rt: Runtime): void {
    if (rt.pollTimer !== null) clearInterval(rt.pollTimer);
    if (rt.checkTimer !== null) clearTimeout(rt.checkTimer);
    rt.pollTimer = null;
    rt.checkTimer = null;
    rt.checkAgain = false;
  }

  /** Asks the engine's device list, one question at a time and at most every ENGINE_CHECK_GAP_MS. */
  function checkEngine(session: string, rt: Runtime): void {
    const record = recordOf(rt.api, session);
    if (!record || record.status === "idle") return;
    if (rt.checkRunning) {
      rt.checkAgain = true;
      return;
    }
    if (rt.checkTimer !== null) return;
    const wait = rt.lastCheckAt + ENGINE_CHECK_GAP_MS - Date.now();
    if (wait > 0) {
      rt.checkTimer = setTimeout(() => {
        rt.checkTimer = null;
        checkEngine(session, rt);
      }, wait);
      return;
    }
    void runCheck(session, rt, record.epoch, record.deviceId);
  }

  async function runCheck(session: string, rt: Runtime, epoch: number, deviceId: string): Promise<void> {
    rt.checkRunning = true;
    rt.checkAgain = false;
    rt.lastCheckAt = Date.now();
    let engineStatus: string | undefined;
    let answered = true;
    try {
      engineStatus = await engineStatusOf(deviceId);
    } catch {
      answered = false;
    }
    rt.checkRunning = false;
    if (answered) {
      report(rt, deviceId, engineStatus);
      flush(session, rt);
      rt.api.dispatch(actions.engineStatusRead({ session, epoch, engineStatus }));
    }
    if (rt.checkAgain) checkEngine(session, rt);
  }

  // The store's device record follows the engine too: a device-list poll that saw the
  // attach under way leaves it "connecting", and the sidebar offers no detach while it is.
  function report(rt: Runtime, deviceId: string, engineStatus: string | undefined): void {
    // "connecting" is what the store already shows for an attach under way.
    if (engineStatus === undefined || engineStatus === "connecting" || engineStatus === rt.reportedEngineStatus) return;
    rt.reportedEngineStatus = engineStatus;
    rt.api.dispatch(updateDeviceStatus({ deviceId, status: engineStatus }));
  }

  function endListeners(session: string): void {
    slots.release(metricSlot(session));
    const rt = runtimes.get(session);
    if (rt) stopChecks(rt);
  }

  startListening({
    actionCreator: actions.attachStarted,
    effect: ({ payload: { session } }, api) => {
      runtimeOf(session, api).reportedEngineStatus = undefined;
    },
  });
  startListening({
    actionCreator: actions.attachAccepted,
    effect: ({ payload: { session, attachment } }, api) => {
      if (recordOf(api, session)?.attachment !== attachment) return;
      const rt = runtimeOf(session, api);
      rt.pollTimer ??= setInterval(() => checkEngine(session, rt), ENGINE_POLL_MS);
    },
  });
  // Every status the session sets to idle ends its checks (each status set bumps the epoch).
  startListening({
    predicate: (action, state, previous) => {
      if (!metricActions(action)) return false;
      const now = recordIn(state, sessionOf(action));
      return now !== undefined && now.status === "idle" && now.epoch !== recordIn(previous, sessionOf(action))?.epoch;
    },
    effect: (action) => {
      const rt = runtimes.get(sessionOf(action));
      if (rt) stopChecks(rt);
    },
  });
  // A draw made at once makes the waiting one needless.
  startListening({
    predicate: (action, state, previous) =>
      metricActions(action) && recordIn(state, sessionOf(action))?.shown !== recordIn(previous, sessionOf(action))?.shown,
    effect: (action) => {
      const rt = runtimes.get(sessionOf(action));
      if (rt?.publishTimer == null) return;
      clearTimeout(rt.publishTimer);
      rt.publishTimer = null;
    },
  });
  startListening({
    actionCreator: metricEventsDue,
    effect: ({ payload: { session } }) => {
      const rt = runtimes.get(session);
      if (rt) flush(session, rt);
    },
  });
  startListening({
    actionCreator: engineCheckWanted,
    effect: ({ payload: { session } }, api) => checkEngine(session, runtimeOf(session, api)),
  });
  for (const actionCreator of [metricListenersEnded, actions.detachStarted]) {
    startListening({ actionCreator, effect: ({ payload }) => endListeners(payload.session) });
  }
  startListening({
    actionCreator: actions.sessionClosed,
    effect: ({ payload: { session } }) => {
      endListeners(session);
      const rt = runtimes.get(session);
      if (rt?.publishTimer != null) clearTimeout(rt.publishTimer);
      runtimes.delete(session);
    },
  });

  return (wanted: SlotRequest, api: StoreApi): EventHandler[] => {
    const session = wanted.session ?? "";
    const rt = runtimeOf(session, api);
    return [
      {
        event: EVENTS.DEVICE_DATA,
        handle: (batch: PacketData[] | undefined) => {
          if (!Array.isArray(batch) || batch.length === 0) return;
          rt.events.push({ kind: "batch", at: Date.now(), size: batch.length, ...latestOfBatch(batch) });
          publishSoon(session, rt);
        },
      },
      {
        event: EVENTS.DEVICE_STATUS,
        handle: (line: DeviceStatusUpdate | undefined) => {
          if (!line) return;
          const type = line.type ? String(line.type) : "info";
          rt.events.push({ kind: "line", at: Date.now(), type, message: line.content == null ? "" : String(line.content) });
          publishSoon(session, rt);
          checkEngine(session, rt);
        },
      },
    ];
  };
}
