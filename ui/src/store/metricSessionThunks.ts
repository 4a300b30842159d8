// The metric session's operations: each reaches the shell and moves the session's record.
import { createAsyncThunk, type ThunkAction, type UnknownAction } from "@reduxjs/toolkit";
import { METRIC_CONNECT_OPTIONS } from "./metricStatus";
import { bluetoothService, deviceService } from "../services/ShellClient";
import { holdSlot } from "./eventSlots";
import { engineCheckWanted, engineStatusOf, metricEventsDue, metricListenersEnded, metricSlot } from "./metricSessionEffects";
import { metricSessionActions as actions, type MetricSessionState } from "./metricSessionSlice";
import { watchStopNotice } from "./recordingStopNotice";

const config = createAsyncThunk.withTypes<{ state: { metricSession: MetricSessionState } }>();

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

interface Of {
  session: string;
}

/** A session's action, after the packets and status lines gathered so far: the original order. */
export const now =
  (action: UnknownAction & { payload: Of }): ThunkAction<void, unknown, unknown, UnknownAction> =>
  (dispatch) => {
    dispatch(metricEventsDue({ session: action.payload.session }));
    dispatch(action);
  };

export const connectMetricDevice = config(
  "metricSession/connect",
  async ({ session, deviceId }: Of & { deviceId: string }, { dispatch, getState }): Promise<boolean> => {
    dispatch(now(actions.attachStarted({ session, deviceId })));
    const attachment = getState().metricSession.sessions[session]?.attachment ?? 0;
    const current = () => getState().metricSession.sessions[session]?.attachment === attachment;
    try {
      await holdSlot(dispatch, { slot: metricSlot(session), kind: "metric", session });
      const accepted = await bluetoothService.connect(deviceId, { ...METRIC_CONNECT_OPTIONS });
      if (accepted !== true) throw new Error("connect_device returned false");
    } catch (error) {
      if (!current()) return false;
      dispatch(now(actions.attachFailed({ session, attachment, text: errorText(error) })));
      dispatch(metricListenersEnded({ session }));
      return false;
    }
    if (!current()) return false;
    dispatch(now(actions.attachAccepted({ session, attachment })));
    return true;
  },
);

export const startMetricRecording = config(
  "metricSession/startRecording",
  async ({ session, deviceId, folder, sessionName }: Of & { deviceId: string; folder: string; sessionName: string }, { dispatch, getState }) => {
    const attachment = getState().metricSession.sessions[session]?.attachment;
    dispatch(now(actions.recordingStarting({ session, folder, sessionName })));
    const started = (await deviceService.startRecording(deviceId, folder, sessionName)) === true;
    dispatch(now(actions.recordingStartAnswered({ session, attachment: attachment ?? 0, started })));
    const current = getState().metricSession.sessions[session]?.attachment === attachment;
    // The engine may be recording already: its status says what the button offers.
    if (current && !started) dispatch(engineCheckWanted({ session }));
    return started;
  },
);

export const stopMetricRecording = config("metricSession/stopRecording", async ({ session, deviceId }: Of & { deviceId: string }, { dispatch, getState }) => {
  const attachment = getState().metricSession.sessions[session]?.attachment;
  dispatch(now(actions.recordingStopping({ session })));
  const watch = watchStopNotice(dispatch);
  let stopped = false;
  try {
    stopped = (await deviceService.stopRecording(deviceId)) === true;
  } finally {
    watch.end();
  }
  const ended = stopped ? null : watch.notice;
  dispatch(now(actions.recordingStopAnswered({ session, attachment: attachment ?? 0, stopped, ended })));
  const current = getState().metricSession.sessions[session]?.attachment === attachment;
  // A recording that still runs must stay stoppable: the engine's status puts it back.
  if (current && !stopped) dispatch(engineCheckWanted({ session }));
  return stopped;
});

/** Rejects with the shell's error when the detach is refused. */
export const detachMetricDevice = config("metricSession/detach", async ({ session, deviceId }: Of & { deviceId: string }, { dispatch, rejectWithValue }) => {
  dispatch(now(actions.detachStarted({ session })));
  try {
    await bluetoothService.disconnect(deviceId);
  } catch (error) {
    return rejectWithValue(error);
  }
  dispatch(now(actions.detached({ session })));
});

/**
 * The screen closes. A headset that the engine no longer holds (the sidebar's
 * Detach dialog detaches before the screen goes) is not detached again: the
 * engine would answer false and raise its error notification.
 */
export const closeMetricSession = config("metricSession/close", async ({ session, deviceId }: Of & { deviceId: string }, { dispatch, getState }) => {
  dispatch(metricListenersEnded({ session }));
  const status = getState().metricSession.sessions[session]?.status ?? "idle";
  if (deviceId && status !== "idle") {
    let engineStatus: string | undefined;
    try {
      engineStatus = await engineStatusOf(deviceId);
    } catch {
      engineStatus = undefined;
    }
    if (engineStatus === "disconnected") dispatch(now(actions.releasedByEngine({ session })));
    // Leaving the screen goes on whatever the detach answered.
    else await dispatch(detachMetricDevice({ session, deviceId }));
  }
  dispatch(now(actions.sessionClosed({ session })));
});
