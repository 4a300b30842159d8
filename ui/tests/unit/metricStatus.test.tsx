import { act, createElement } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ENGINE_CHECK_GAP_MS, useMetricSession, type MetricSessionApi } from "../../src/hooks/useMetricSession";
import { followEngineStatus, type MetricStatus } from "../../src/store/metricStatus";
import { Provider } from "react-redux";
import { makeStore } from "../../src/store";
import { useFakeShell } from "./helpers";
import { ID, listedKR28 } from "../kr28Records.mjs";
import { advance, fakeClock, line } from "./metricKit";

describe("followEngineStatus", () => {
  // current status, recording flag, engine status → status, recording flag (null: no change)
  const cases: [MetricStatus, boolean, string | undefined, [MetricStatus, boolean] | null][] = [
    ["connecting", false, "connecting", null],
    ["connecting", false, "connected", ["connected", false]],
    ["connecting", false, "failed", ["idle", false]],
    ["connected", false, "connected", null],
    ["connected", false, "stopped", null],
    ["connected", false, "recording", ["recording", true]],
    ["connected", true, "connected", ["connected", false]],
    ["connected", false, "disconnected", ["idle", false]],
    ["recording", true, "recording", null],
    ["recording", true, "connected", ["connected", false]],
    ["recording", true, "failed", ["idle", false]],
    ["recording", true, undefined, null],
    ["recording", true, "something new", null],
    ["stopping", true, "connected", null],
    ["stopping", true, "failed", null],
    ["idle", false, "connected", null],
    ["idle", false, "recording", null],
  ];
  it.each(cases)("%s (recording %s) with the engine at %s", (status, isRecording, engine, expected) => {
    const next = followEngineStatus({ status, isRecording }, engine);
    expect(next && [next.status, next.isRecording]).toEqual(expected);
  });
});

let api: MetricSessionApi;
function Probe() {
  api = useMetricSession();
  return null;
}

describe("status lines on the metric screen", () => {
  const ctx = useFakeShell({ devices: [listedKR28()] });
  let root: Root;
  beforeEach(async () => {
    fakeClock();
    ctx.shell.modelEngineStatus();
    root = createRoot(document.createElement("div"));
    await act(async () => root.render(createElement(Provider, { store: makeStore(), children: createElement(Probe) })));
  });
  afterEach(async () => {
    await act(async () => root.unmount());
    vi.useRealTimers();
  });

  /** Brings the session to `status` with the engine agreeing. */
  async function reach(status: MetricStatus) {
    await act(async () => void (await api.connectBLE(ID)));
    if (status === "connecting") return;
    ctx.shell.setDeviceStatus(ID, "connected");
    await act(async () => void ctx.shell.emit("device-status-update", line("Device connected")));
    await advance(ENGINE_CHECK_GAP_MS);
    if (status === "recording") await act(async () => void (await api.startSession(ID, "/rec", "S")));
    expect(api.connectionStatus).toBe(status);
  }

  // The screen's status before, the line, the engine's status when the line arrives → the screen's status after.
  const cases: [MetricStatus, string, string, string, MetricStatus][] = [
    ["connecting", "peripheral connected — discovering all services…", "info", "connecting", "connecting"],
    ["connecting", "Device connected", "info", "connected", "connected"],
    ["connecting", "connection failed", "error", "failed", "idle"],
    ["connecting", "failed to connect to peripheral", "warning", "connecting", "connecting"],
    ["connected", "[CMD] set_calibration: failed — focus accuracy may be reduced", "warning", "connected", "connected"],
    ["connected", "NOTIFY SUBSCRIPTION FAILED ✗", "error", "connected", "connected"],
    ["connected", "[CMD] Session cleanup failed — data may persist on headset", "warning", "connected", "connected"],
    ["connected", "BLE link lost — headset disconnected ✗", "error", "failed", "idle"],
    ["connected", "disconnected", "info", "disconnected", "idle"],
    ["connected", "Checking battery level…", "info", "connected", "connected"],
    ["recording", "Device connected", "info", "recording", "recording"],
    ["recording", "⚠ Headset is connected to another machine", "warning", "recording", "recording"],
    ["recording", "BLE link lost — headset disconnected ✗", "error", "failed", "idle"],
  ];
  it.each(cases)("%s, line %j (%s), engine %s → %s", async (before, content, type, engine, after) => {
    await reach(before);
    ctx.shell.setDeviceStatus(ID, engine);
    await act(async () => void ctx.shell.emit("device-status-update", line(content, type)));
    await advance(ENGINE_CHECK_GAP_MS);
    expect(api.connectionStatus).toBe(after);
    expect(api.isRecording).toBe(after === "recording");
    expect(api.statusLog.at(-1)).toMatchObject({ type, message: content });
  });

  it("an empty line is ignored; a line without type or content logs info and the empty text", async () => {
    await reach("connected");
    const before = api.statusLog.length;
    await act(async () => {
      ctx.shell.emit("device-status-update", null);
      ctx.shell.emit("device-status-update", { timestamp: "x" });
    });
    await advance(ENGINE_CHECK_GAP_MS);
    expect(api.statusLog.slice(before).map((e) => [e.type, e.message])).toEqual([["info", ""]]);
  });

  it("an engine change that sends no line shows within one poll", async () => {
    await reach("connected");
    ctx.shell.setDeviceStatus(ID, "failed");
    await advance(5000);
    expect(api.connectionStatus).toBe("idle");
  });
});
