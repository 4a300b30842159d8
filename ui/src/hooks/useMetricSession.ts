// Attach, data, recording and diagnostic log of a KR28 headset in metric mode.
// The screen's status follows the engine's own status of the device, read from
// its device list after every status line (and every few seconds while
// attached): the words inside a status line ("failed", "connected") name steps
// of the engine's work, not the state of the attachment.
import { useState } from "react";
import { listen } from "../bridge/ipc";
import { EVENTS } from "../constants";
import { MetricLog, type MetricLogEntry } from "../screens/MetricScreen/metricLog";
import { followEngineStatus, METRIC_CONNECT_OPTIONS, type MetricStatus } from "../screens/MetricScreen/metricStatus";
import { bluetoothService, deviceService } from "../services/ShellClient";
import { updateDeviceStatus } from "../store/devicePanelSlice";
import { useAppDispatch } from "../store/hooks";
import type { DeviceStatusUpdate, PacketData } from "../types";

/** Events are drawn at most this often; operations draw at once. */
export const PUBLISH_MS = 100;
/** The device list is asked at most this often, however many status lines arrive. */
export const ENGINE_CHECK_GAP_MS = 250;
/** ... and at least this often while attached. */
export const ENGINE_POLL_MS = 5000;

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

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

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

/** One metric attachment's state; the page's single thread calls it, so plain fields suffice. */
export class MetricSession {
  private status: MetricStatus = "idle";
  private isRecording = false;
  private packetCount = 0;
  private latestP2Data: PacketData | null = null;
  private latestSensorQuality: PacketData | null = null;
  private error: string | null = null;
  private firstBatchSeen = false;
  private readonly log = new MetricLog();

  private deviceId = "";
  private unlisteners: (() => void)[] = [];
  /** Bumped when the subscriptions end, so a listen that answers later releases itself. */
  private listening = 0;
  /** Bumped by every status the screen sets itself: device lists asked before it are stale. */
  private epoch = 0;
  /** Bumped by every attach and detach: answers of an earlier attachment change nothing. */
  private attachment = 0;
  /** Recording commands in flight: their answers decide the status, not a list asked meanwhile. */
  private busy = 0;

  private checkRunning = false;
  private checkAgain = false;
  private checkTimer: ReturnType<typeof setTimeout> | null = null;
  private lastCheckAt = Number.NEGATIVE_INFINITY;
  private pollTimer: ReturnType<typeof setInterval> | null = null;
  private publishTimer: ReturnType<typeof setTimeout> | null = null;
  private reportedEngineStatus: string | undefined;

  /** `onEngineStatus` hears each settled engine status that a check reads, once per change. */
  constructor(
    private readonly onChange: (view: MetricSessionView) => void,
    private readonly onEngineStatus: (deviceId: string, status: string) => void = () => {},
  ) {}

  view(): MetricSessionView {
    return {
      connectionStatus: this.status,
      isRecording: this.isRecording,
      packetCount: this.packetCount,
      latestP2Data: this.latestP2Data,
      latestSensorQuality: this.latestSensorQuality,
      error: this.error,
      statusLog: this.log.entries(),
    };
  }

  private publish(): void {
    if (this.publishTimer !== null) clearTimeout(this.publishTimer);
    this.publishTimer = null;
    this.onChange(this.view());
  }

  private publishSoon(): void {
    if (this.publishTimer === null) this.publishTimer = setTimeout(() => this.publish(), PUBLISH_MS);
  }

  private setStatus(status: MetricStatus): void {
    this.status = status;
    this.epoch++;
    if (status === "idle") this.stopChecks();
  }

  addToLog = (type: string, message: string): void => {
    this.log.add(type, message);
    this.publish();
  };

  clearLog = (): void => {
    this.log.clear();
    this.firstBatchSeen = false;
    this.publish();
  };

  clearError = (): void => {
    this.error = null;
    this.publish();
  };

  private fail(prefix: string, text: string): void {
    this.log.add("error", prefix + text);
    this.error = text;
  }

  connectBLE = async (deviceId: string): Promise<boolean> => {
    const attachment = ++this.attachment;
    this.deviceId = deviceId;
    this.reportedEngineStatus = undefined;
    this.setStatus("connecting");
    this.error = null;
    this.packetCount = 0;
    this.latestP2Data = null;
    this.latestSensorQuality = null;
    this.firstBatchSeen = false;
    this.log.add("info", `Connecting to device ${deviceId}…`);
    this.publish();
    try {
      await this.subscribe();
      const accepted = await bluetoothService.connect(deviceId, { ...METRIC_CONNECT_OPTIONS });
      if (accepted !== true) throw new Error("connect_device returned false");
    } catch (error) {
      if (attachment !== this.attachment) return false;
      this.fail("Connect failed: ", errorText(error));
      this.setStatus("idle");
      this.endSubscriptions();
      this.publish();
      return false;
    }
    if (attachment !== this.attachment) return false;
    // Status lines say when the engine moves on; the poll covers a change that sends none.
    this.epoch++;
    this.pollTimer ??= setInterval(() => this.checkEngine(), ENGINE_POLL_MS);
    return true;
  };

  startSession = async (deviceId: string, folder: string, sessionName: string): Promise<boolean> => {
    const attachment = this.attachment;
    this.error = null;
    this.log.add("info", `Starting CSV recording "${sessionName}" → ${folder}`);
    this.publish();
    this.busy++;
    const started = await deviceService.startRecording(deviceId, folder, sessionName);
    this.busy--;
    if (attachment !== this.attachment) return started === true;
    if (started === true) {
      this.isRecording = true;
      this.packetCount = 0;
      this.setStatus("recording");
      this.log.add("success", "CSV recording started");
      this.publish();
      return true;
    }
    this.fail("Start recording failed: ", "start_recording returned false");
    this.epoch++;
    this.publish();
    // The engine may be recording already: its status says what the button offers.
    this.checkEngine();
    return false;
  };

  endSession = async (deviceId: string): Promise<boolean> => {
    const attachment = this.attachment;
    this.error = null;
    this.setStatus("stopping");
    this.log.add("info", "Stopping CSV recording…");
    this.publish();
    this.busy++;
    const stopped = await deviceService.stopRecording(deviceId);
    this.busy--;
    if (attachment !== this.attachment) return stopped === true;
    this.setStatus("connected");
    if (stopped === true) {
      this.isRecording = false;
      this.log.add("success", `CSV recording stopped — ${this.packetCount} packets saved`);
      this.publish();
      return true;
    }
    this.fail("Stop recording failed: ", "stop_recording returned false");
    this.publish();
    // A recording that still runs must stay stoppable: the engine's status puts it back.
    this.checkEngine();
    return false;
  };

  disconnectBLE = async (deviceId: string): Promise<void> => {
    this.attachment++;
    this.log.add("info", "Disconnecting…");
    this.endSubscriptions();
    this.stopChecks();
    this.publish();
    await bluetoothService.disconnect(deviceId);
    this.setStatus("idle");
    this.isRecording = false;
    this.packetCount = 0;
    this.error = null;
    this.log.add("info", "Disconnected");
    this.publish();
  };

  /**
   * The screen closes. A headset that the engine no longer holds (the sidebar's
   * Detach dialog detaches before the screen goes) is not detached again: the
   * engine would answer false and raise its error notification.
   */
  closeSession = async (deviceId: string): Promise<void> => {
    this.endSubscriptions();
    this.stopChecks();
    if (!deviceId || this.status === "idle") return;
    let engineStatus: string | undefined;
    try {
      engineStatus = (await bluetoothService.devices()).find((d) => d.id === deviceId)?.status;
    } catch {
      engineStatus = undefined;
    }
    if (engineStatus === "disconnected") {
      this.attachment++;
      this.setStatus("idle");
      this.isRecording = false;
      this.publish();
      return;
    }
    try {
      await this.disconnectBLE(deviceId);
    } catch {
      // Leaving the screen goes on whatever the detach answered.
    }
  };

  private async subscribe(): Promise<void> {
    this.endSubscriptions();
    const round = this.listening;
    const keep = (unlisten: () => void) => {
      if (round === this.listening) this.unlisteners.push(unlisten);
      else unlisten();
    };
    keep(await listen<PacketData[]>(EVENTS.DEVICE_DATA, (e) => this.onBatch(e?.payload)));
    keep(await listen<DeviceStatusUpdate>(EVENTS.DEVICE_STATUS, (e) => this.onStatusLine(e?.payload)));
  }

  private endSubscriptions(): void {
    this.listening++;
    const unlisteners = this.unlisteners;
    this.unlisteners = [];
    for (const unlisten of unlisteners) unlisten();
  }

  private onBatch(batch: PacketData[] | undefined): void {
    if (!Array.isArray(batch) || batch.length === 0) return;
    if (!this.firstBatchSeen) {
      this.firstBatchSeen = true;
      this.log.add("success", `P2 data flowing ✓ — first batch: ${batch.length} packet(s)`);
    }
    this.packetCount += batch.length;
    const { p2, quality } = latestOfBatch(batch);
    if (p2) this.latestP2Data = p2;
    if (quality) this.latestSensorQuality = quality;
    this.publishSoon();
  }

  private onStatusLine(line: DeviceStatusUpdate | undefined): void {
    if (!line) return;
    this.log.add(line.type ? String(line.type) : "info", line.content == null ? "" : String(line.content));
    this.publishSoon();
    this.checkEngine();
  }

  /** Asks the engine's device list, one question at a time and at most every ENGINE_CHECK_GAP_MS. */
  private checkEngine(): void {
    if (this.status === "idle") return;
    if (this.checkRunning) {
      this.checkAgain = true;
      return;
    }
    if (this.checkTimer !== null) return;
    const wait = this.lastCheckAt + ENGINE_CHECK_GAP_MS - Date.now();
    if (wait > 0) {
      this.checkTimer = setTimeout(() => {
        this.checkTimer = null;
        this.checkEngine();
      }, wait);
      return;
    }
    void this.runCheck();
  }

  private async runCheck(): Promise<void> {
    this.checkRunning = true;
    this.checkAgain = false;
    this.lastCheckAt = Date.now();
    const epoch = this.epoch;
    const deviceId = this.deviceId;
    let engineStatus: string | undefined;
    let answered = true;
    try {
      engineStatus = (await bluetoothService.devices()).find((d) => d.id === deviceId)?.status;
    } catch {
      answered = false;
    }
    this.checkRunning = false;
    if (answered) this.report(deviceId, engineStatus);
    if (answered && epoch === this.epoch && this.busy === 0) {
      const next = followEngineStatus({ status: this.status, isRecording: this.isRecording }, engineStatus);
      if (next) {
        this.isRecording = next.isRecording;
        this.setStatus(next.status);
        this.publish();
      }
    }
    if (this.checkAgain) this.checkEngine();
  }

  private report(deviceId: string, engineStatus: string | undefined): void {
    // "connecting" is what the store already shows for an attach under way.
    if (engineStatus === undefined || engineStatus === "connecting" || engineStatus === this.reportedEngineStatus) return;
    this.reportedEngineStatus = engineStatus;
    this.onEngineStatus(deviceId, engineStatus);
  }

  private stopChecks(): void {
    if (this.pollTimer !== null) clearInterval(this.pollTimer);
    if (this.checkTimer !== null) clearTimeout(this.checkTimer);
    this.pollTimer = null;
    this.checkTimer = null;
    this.checkAgain = false;
  }
}

export type MetricSessionApi = MetricSessionView &
  Pick<MetricSession, "connectBLE" | "startSession" | "endSession" | "disconnectBLE" | "closeSession" | "clearError" | "clearLog" | "addToLog">;

export function useMetricSession(): MetricSessionApi {
  const dispatch = useAppDispatch();
  const [view, setView] = useState(INITIAL_METRIC_VIEW);
  // The store's device record follows the engine too: a device-list poll that saw the
  // attach under way leaves it "connecting", and the sidebar offers no detach while it is.
  const [session] = useState(() => new MetricSession(setView, (deviceId, status) => dispatch(updateDeviceStatus({ deviceId, status }))));
  return {
    ...view,
    connectBLE: session.connectBLE,
    startSession: session.startSession,
    endSession: session.endSession,
    disconnectBLE: session.disconnectBLE,
    closeSession: session.closeSession,
    clearError: session.clearError,
    clearLog: session.clearLog,
    addToLog: session.addToLog,
  };
}
