// The metric screen's connection status and how it follows the engine's own
// status of the device.
import { PROTOCOL } from "../constants";
import type { ConnectionOptions } from "../types";

/** A metric attach always sends exactly these options; the engine's defaults apply to the rest. */
export const METRIC_CONNECT_OPTIONS = {
  connectionType: "ble",
  protocol: PROTOCOL.KR28,
  sessionType: "metrics",
  enableLsl: true,
} as const satisfies ConnectionOptions;

export type MetricStatus = "idle" | "connecting" | "connected" | "recording" | "stopping";

export interface MetricState {
  status: MetricStatus;
  isRecording: boolean;
}

const ATTACHED: ReadonlySet<MetricStatus> = new Set(["connecting", "connected", "recording"]);

// The engine's statuses and the screen state each one stands for.
const ENGINE: Record<string, MetricState> = {
  connected: { status: "connected", isRecording: false },
  recording: { status: "recording", isRecording: true },
  disconnected: { status: "idle", isRecording: false },
  failed: { status: "idle", isRecording: false },
};

/**
 * The screen state once the engine's status of the device is known (the
 * "status" of its entry in the device list; undefined when it is not listed),
 * or null when nothing changes. An idle screen stays idle (nothing attaches on
 * its own) and a stop under way waits for its own answer; "connecting" and
 * "stopped" are steps on the way and change nothing.
 */
export function followEngineStatus(current: MetricState, engineStatus: string | undefined): MetricState | null {
  if (!ATTACHED.has(current.status) || engineStatus === undefined || !Object.hasOwn(ENGINE, engineStatus)) return null;
  const next = ENGINE[engineStatus];
  return next.status === current.status && next.isRecording === current.isRecording ? null : next;
}

export const isLive = (status: MetricStatus) => status === "connected" || status === "recording";

/** The status the badge shows: "idle" reads as detached. */
export const displayedStatus = (status: MetricStatus) => (status === "idle" ? "disconnected" : status);
