// The metric screen's attachments, one record per open screen. Each record holds the
// session and `shown`, the copy the screen draws: operations refresh it at once, while
// events (packets, status lines) gather in the shell-events middleware and arrive
// together, so a flood of them costs one action and one draw per PUBLISH_MS. Side
// effects are in metricSessionThunks.ts and metricSessionEffects.ts.
import { createSlice, current, isDraft, original, type Draft, type PayloadAction } from "@reduxjs/toolkit";
import { logTime, MAX_LOG_ENTRIES, type MetricLogEntry } from "./metricLog";
import { followEngineStatus, type MetricStatus } from "./metricStatus";
import type { NotificationMessage, PacketData } from "../types";

export interface MetricSessionView {
  connectionStatus: MetricStatus;
  isRecording: boolean;
  packetCount: number;
  latestP2Data: PacketData | null;
  latestSensorQuality: PacketData | null;
  error: string | null;
  statusLog: readonly MetricLogEntry[];
}

export const INITIAL_METRIC_VIEW: MetricSessionView = {
  connectionStatus: "idle",
  isRecording: false,
  packetCount: 0,
  latestP2Data: null,
  latestSensorQuality: null,
  error: null,
  statusLog: [],
};

export interface MetricSessionRecord {
  deviceId: string;
  status: MetricStatus;
  isRecording: boolean;
  packetCount: number;
  latestP2Data: PacketData | null;
  latestSensorQuality: PacketData | null;
  error: string | null;
  /** The log as of the last draw, oldest first. */
  log: MetricLogEntry[];
  /** Entries added since the last draw. */
  pending: MetricLogEntry[];
  nextLogId: number;
  firstBatchSeen: boolean;
  /** Bumped by every status the screen sets itself: device lists asked before it are stale. */
  epoch: number;
  /** Bumped by every attach and detach: answers of an earlier attachment change nothing. */
  attachment: number;
  /** Recording commands in flight: their answers decide the status, not a list asked meanwhile. */
  busy: number;
  shown: MetricSessionView;
}

export interface MetricSessionState {
  sessions: Record<string, MetricSessionRecord>;
}

const initialState: MetricSessionState = { sessions: {} };

const freshRecord = (): MetricSessionRecord => ({
  deviceId: "",
  status: "idle",
  isRecording: false,
  packetCount: 0,
  latestP2Data: null,
  latestSensorQuality: null,
  error: null,
  log: [],
  pending: [],
  nextLogId: 1,
  firstBatchSeen: false,
  epoch: 0,
  attachment: 0,
  busy: 0,
  shown: INITIAL_METRIC_VIEW,
});

function publish(r: MetricSessionRecord): void {
  if (r.pending.length > 0) {
    // The log is only ever replaced, so an unchanged draft's original is its content.
    const log = isDraft(r.log) ? original(r.log)! : r.log;
    const pending = isDraft(r.pending) ? current(r.pending) : r.pending;
    r.log = [...log, ...pending].slice(-MAX_LOG_ENTRIES);
    r.pending = [];
  }
  r.shown = {
    connectionStatus: r.status,
    isRecording: r.isRecording,
    packetCount: r.packetCount,
    latestP2Data: r.latestP2Data,
    latestSensorQuality: r.latestSensorQuality,
    error: r.error,
    statusLog: r.log,
  };
}

function setStatus(r: MetricSessionRecord, status: MetricStatus): void {
  r.status = status;
  r.epoch++;
}

// A flush of events can bring a hundred lines: each waits in `pending`, a short list, and
// joins the log at the next draw, which copies the (frozen, so slowly copied) log once.
function addEntry(r: MetricSessionRecord, type: string, message: string, at: number): void {
  if (r.pending.length >= MAX_LOG_ENTRIES) r.pending.shift();
  r.pending.push({ id: r.nextLogId++, timestamp: logTime(new Date(at)), type, message });
}

function fail(r: MetricSessionRecord, prefix: string, text: string, at: number): void {
  addEntry(r, "error", prefix + text, at);
  r.error = text;
}

interface Of {
  session: string;
}

/** A shell event as the session keeps it: a batch by its size and newest packets, or a status line. */
export type MetricEvent =
  | { kind: "batch"; at: number; size: number; p2: PacketData | null; quality: PacketData | null }
  | { kind: "line"; at: number; type: string; message: string };
/** Answers carry the attachment they belong to. */
interface Answer extends Of {
  attachment: number;
}
const stamped = <P>(payload: P) => ({ payload, meta: { at: Date.now() } });

// A reducer for one session's record; actions of a session that is not open change nothing.
function onRecord<P extends Of, M = never>(reduce: (r: MetricSessionRecord, payload: P, meta: M) => void) {
  return (state: MetricSessionState, action: { payload: P; meta?: M }) => {
    const record = state.sessions[action.payload.session];
    if (record) reduce(record, action.payload, action.meta as M);
  };
}
const stampedOnRecord = <P extends Of>(reduce: (r: MetricSessionRecord, payload: P, at: number) => void) => ({
  reducer: onRecord<P, { at: number }>((r, payload, meta) => reduce(r, payload, meta.at)),
  prepare: (payload: P) => stamped(payload),
});

const metricSessionSlice = createSlice({
  name: "metricSession",
  initialState,
  reducers: {
    sessionOpened(state, action: PayloadAction<Of>) {
      state.sessions[action.payload.session] ??= freshRecord() as Draft<MetricSessionRecord>;
    },
    sessionClosed(state, action: PayloadAction<Of>) {
      delete state.sessions[action.payload.session];
    },
    published: onRecord<Of>(publish),
    logAdded: stampedOnRecord<Of & { type: string; message: string }>((r, { type, message }, at) => {
      addEntry(r, type, message, at);
      publish(r);
    }),
    logCleared: onRecord<Of>((r) => {
      r.log = [];
      r.pending = [];
      r.firstBatchSeen = false;
      publish(r);
    }),
    errorCleared: onRecord<Of>((r) => {
      r.error = null;
      publish(r);
    }),
    attachStarted: stampedOnRecord<Of & { deviceId: string }>((r, { deviceId }, at) => {
      r.attachment++;
      r.deviceId = deviceId;
      setStatus(r, "connecting");
      r.error = null;
      r.packetCount = 0;
      r.latestP2Data = null;
      r.latestSensorQuality = null;
      r.firstBatchSeen = false;
      addEntry(r, "info", `Connecting to device ${deviceId}…`, at);
      publish(r);
    }),
    attachFailed: stampedOnRecord<Answer & { text: string }>((r, { attachment, text }, at) => {
      if (attachment !== r.attachment) return;
      fail(r, "Connect failed: ", text, at);
      setStatus(r, "idle");
      publish(r);
    }),
    // Status lines say when the engine moves on; lists asked before the answer are stale.
    attachAccepted: onRecord<Answer>((r, { attachment }) => {
      if (attachment === r.attachment) r.epoch++;
    }),
    recordingStarting: stampedOnRecord<Of & { folder: string; sessionName: string }>((r, { folder, sessionName }, at) => {
      r.error = null;
      addEntry(r, "info", `Starting CSV recording "${sessionName}" → ${folder}`, at);
      publish(r);
      r.busy++;
    }),
    recordingStartAnswered: stampedOnRecord<Answer & { started: boolean }>((r, { attachment, started }, at) => {
      r.busy--;
      if (attachment !== r.attachment) return;
      if (started) {
        r.isRecording = true;
        r.packetCount = 0;
        setStatus(r, "recording");
        addEntry(r, "success", "CSV recording started", at);
      } else {
        fail(r, "Start recording failed: ", "start_recording returned false", at);
        r.epoch++;
      }
      publish(r);
    }),
    recordingStopping: stampedOnRecord<Of>((r, _payload, at) => {
      r.error = null;
      setStatus(r, "stopping");
      addEntry(r, "info", "Stopping CSV recording…", at);
      publish(r);
      r.busy++;
    }),
    /** `ended`: the library's notice that a stop it answered false for still ended the recording (rows were lost). */
    recordingStopAnswered: stampedOnRecord<Answer & { stopped: boolean; ended: NotificationMessage | null }>((r, { attachment, stopped, ended }, at) => {
      r.busy--;
      if (attachment !== r.attachment) return;
      setStatus(r, "connected");
      if (stopped) {
        r.isRecording = false;
        addEntry(r, "success", `CSV recording stopped — ${r.packetCount} packets saved`, at);
      } else if (ended) {
        r.isRecording = false;
        addEntry(r, ended.type, ended.message, at);
      } else {
        fail(r, "Stop recording failed: ", "stop_recording returned false", at);
      }
      publish(r);
    }),
    detachStarted: stampedOnRecord<Of>((r, _payload, at) => {
      r.attachment++;
      addEntry(r, "info", "Disconnecting…", at);
      publish(r);
    }),
    detached: stampedOnRecord<Of>((r, _payload, at) => {
      setStatus(r, "idle");
      r.isRecording = false;
      r.packetCount = 0;
      r.error = null;
      addEntry(r, "info", "Disconnected", at);
      publish(r);
    }),
    /** The engine no longer holds the headset: the session ends without a detach. */
    releasedByEngine: onRecord<Of>((r) => {
      r.attachment++;
      setStatus(r, "idle");
      r.isRecording = false;
      publish(r);
    }),
    /** Packets and status lines in the order they came, applied together before the next draw or operation. */
    eventsArrived: onRecord<Of & { events: MetricEvent[] }>((r, { events }) => {
      for (const event of events) {
        if (event.kind === "line") {
          addEntry(r, event.type, event.message, event.at);
          continue;
        }
        if (!r.firstBatchSeen) {
          r.firstBatchSeen = true;
          addEntry(r, "success", `P2 data flowing ✓ — first batch: ${event.size} packet(s)`, event.at);
        }
        r.packetCount += event.size;
        if (event.p2) r.latestP2Data = event.p2;
        if (event.quality) r.latestSensorQuality = event.quality;
      }
    }),
    /** The engine's status of the device, as a list asked at `epoch` read it. */
    engineStatusRead: onRecord<Of & { epoch: number; engineStatus: string | undefined }>((r, { epoch, engineStatus }) => {
      if (epoch !== r.epoch || r.busy !== 0) return;
      const next = followEngineStatus({ status: r.status, isRecording: r.isRecording }, engineStatus);
      if (!next) return;
      r.isRecording = next.isRecording;
      setStatus(r, next.status);
      publish(r);
    }),
  },
  selectors: {
    selectMetricRecord: (s, session: string): MetricSessionRecord | undefined => s.sessions[session],
    selectMetricView: (s, session: string): MetricSessionView => s.sessions[session]?.shown ?? INITIAL_METRIC_VIEW,
  },
});

export const metricSessionActions = metricSessionSlice.actions;
export const { selectMetricRecord, selectMetricView } = metricSessionSlice.selectors;
export default metricSessionSlice;
