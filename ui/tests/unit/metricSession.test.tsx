import { act, createElement } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ENGINE_CHECK_GAP_MS, PUBLISH_MS, useMetricSession, type MetricSessionApi } from "../../src/hooks/useMetricSession";
import { MAX_LOG_ENTRIES } from "../../src/store/metricLog";
import { Provider } from "react-redux";
import { makeStore, type AppStore } from "../../src/store";
import { initialDevicePanelState } from "../../src/store/devicePanelSlice";
import { subscribeToNotifications } from "../../src/store/devicePanelThunks";
import { useFakeShell } from "./helpers";
import { inDeliveryFrame, resetDeliveryFrames } from "../../src/bridge/deliveryFrame";
import { ID, listedKR28, savedKR28 } from "../kr28Records.mjs";
import { advance, contact, fakeClock, flush, focus, line } from "./metricKit";

let api: MetricSessionApi;
let renders = 0;
function Probe() {
  api = useMetricSession();
  renders++;
  return null;
}

let root: Root;
let store: AppStore;
async function mount() {
  renders = 0;
  // The selection as a device-list poll left it while the attach was under way.
  store = makeStore({ devicePanel: { ...initialDevicePanelState, selectedDevice: savedKR28({ status: "connecting" }) } });
  root = createRoot(document.createElement("div"));
  await act(async () => root.render(createElement(Provider, { store, children: createElement(Probe) })));
}
const ROWS_LOST = "Stopped recording; rows that could not be written to the recording file: 12";
const log = () => api.statusLog.map((e) => [e.type, e.message]);

describe("useMetricSession", () => {
  const ctx = useFakeShell({ devices: [listedKR28()] });
  beforeEach(() => {
    fakeClock();
    ctx.shell.modelEngineStatus();
  });
  afterEach(async () => {
    await act(async () => root.unmount());
    vi.useRealTimers();
  });

  /** Attached: the engine reports "connected" and says so in a status line. */
  async function attach() {
    await mount();
    await act(async () => void (await api.connectBLE(ID)));
    ctx.shell.setDeviceStatus(ID, "connected");
    await act(async () => void ctx.shell.emit("device-status-update", line("Device connected")));
    await advance(PUBLISH_MS);
    expect(api.connectionStatus).toBe("connected");
  }

  it("attaches with exactly the four fixed options and waits in connecting for the engine", async () => {
    await mount();
    let ok = false;
    await act(async () => {
      ok = await api.connectBLE(ID);
    });
    expect(ok).toBe(true);
    expect(ctx.shell.callsOf("connect_device").map((c) => c.args)).toEqual([
      { deviceId: ID, options: { connectionType: "ble", protocol: "ProtocolKR28", sessionType: "metrics", enableLsl: true } },
    ]);
    expect(ctx.shell.listenerCount("device-data-update")).toBe(1);
    expect(ctx.shell.listenerCount("device-status-update")).toBe(1);
    expect(api.connectionStatus).toBe("connecting");
    expect(log()).toEqual([["info", `Connecting to device ${ID}…`]]);
  });

  it.each([
    ["answers false", () => ctx.shell.handle("connect_device", () => false), "connect_device returned false"],
    ["is refused", () => ctx.shell.fail("connect_device", "device busy"), "device busy"],
  ])("an attach that %s: log, banner, idle, no subscriptions", async (_name, arrange, text) => {
    arrange();
    await mount();
    let ok = true;
    await act(async () => {
      ok = await api.connectBLE(ID);
    });
    expect(ok).toBe(false);
    expect(api.error).toBe(text);
    expect(api.connectionStatus).toBe("idle");
    expect(log().at(-1)).toEqual(["error", "Connect failed: " + text]);
    expect(ctx.shell.listenerCount("device-data-update") + ctx.shell.listenerCount("device-status-update")).toBe(0);
  });

  it("hands each settled engine status to the store's device record", async () => {
    await attach();
    expect(store.getState().devicePanel.selectedDevice?.status).toBe("connected");
    await act(async () => void (await api.startSession(ID, "/rec", "S")));
    await act(async () => void ctx.shell.emit("device-status-update", line("any")));
    await advance(ENGINE_CHECK_GAP_MS);
    expect(store.getState().devicePanel.selectedDevice?.status).toBe("recording");
  });

  it("counts every packet, keeps the newest focus and contact packets, logs the first batch once per clear", async () => {
    await attach();
    await act(async () => {
      ctx.shell.emit("device-data-update", [focus(0.2), contact(3, 4), focus(0.7), { counter: 1 }]);
      ctx.shell.emit("device-data-update", []);
      ctx.shell.emit("device-data-update", { not: "a batch" });
      ctx.shell.emit("device-data-update", [contact(1, 2)]);
    });
    await advance(PUBLISH_MS);
    expect(api.packetCount).toBe(5);
    expect(api.latestP2Data?.focus).toBe(0.7);
    expect(api.latestSensorQuality).toMatchObject({ ch1RawEEG: 1, ch2RawEEG: 2 });
    const first = "P2 data flowing ✓ — first batch: 4 packet(s)";
    expect(log().filter(([, m]) => m.startsWith("P2 data flowing"))).toEqual([["success", first]]);
    await act(async () => api.clearLog());
    expect(api.statusLog).toEqual([]);
    await act(async () => void ctx.shell.emit("device-data-update", [focus(0.1), focus(0.3)]));
    await advance(PUBLISH_MS);
    expect(log()).toEqual([["success", "P2 data flowing ✓ — first batch: 2 packet(s)"]]);
  });

  it("records: start resets the count, stop reports the packets delivered since", async () => {
    await attach();
    await act(async () => void ctx.shell.emit("device-data-update", [focus(0.5), focus(0.6)]));
    await advance(PUBLISH_MS);
    await act(async () => void (await api.startSession(ID, "/rec", "Morning")));
    expect(ctx.shell.callsOf("start_recording").map((c) => c.args)).toEqual([{ deviceId: ID, path: "/rec", sessionName: "Morning" }]);
    expect([api.connectionStatus, api.isRecording, api.packetCount]).toEqual(["recording", true, 0]);
    await act(async () => void ctx.shell.emit("device-data-update", [focus(0.5), contact(3, 3), focus(0.6)]));
    await advance(PUBLISH_MS);
    await act(async () => void (await api.endSession(ID)));
    expect([api.connectionStatus, api.isRecording, api.error]).toEqual(["connected", false, null]);
    expect(log().slice(-4)).toEqual([
      ["info", 'Starting CSV recording "Morning" → /rec'],
      ["success", "CSV recording started"],
      ["info", "Stopping CSV recording…"],
      ["success", "CSV recording stopped — 3 packets saved"],
    ]);
  });

  it("a refused start leaves the status and shows the failure", async () => {
    await attach();
    ctx.shell.fail("start_recording", "no folder");
    await act(async () => void (await api.startSession(ID, "/rec", "S")));
    await advance(ENGINE_CHECK_GAP_MS);
    expect([api.connectionStatus, api.isRecording, api.error]).toEqual(["connected", false, "start_recording returned false"]);
    expect(log().at(-1)).toEqual(["error", "Start recording failed: start_recording returned false"]);
  });

  it("a stop the engine refuses while it still records leaves the recording stoppable", async () => {
    await attach();
    await act(async () => void (await api.startSession(ID, "/rec", "S")));
    ctx.shell.fail("stop_recording", "busy", 1);
    await act(async () => void (await api.endSession(ID)));
    expect(api.error).toBe("stop_recording returned false");
    await advance(ENGINE_CHECK_GAP_MS);
    expect([api.connectionStatus, api.isRecording]).toEqual(["recording", true]);
    await act(async () => void (await api.endSession(ID)));
    expect([api.connectionStatus, api.isRecording]).toEqual(["connected", false]);
    expect(ctx.shell.state.devices[0].status).toBe("connected");
  });

  it("a stop that fails because the recording had ended shows the attachment as not recording", async () => {
    await attach();
    await act(async () => void (await api.startSession(ID, "/rec", "S")));
    ctx.shell.setDeviceStatus(ID, "connected");
    await act(async () => void (await api.endSession(ID)));
    await advance(ENGINE_CHECK_GAP_MS);
    expect([api.connectionStatus, api.isRecording, api.error]).toEqual(["connected", false, "stop_recording returned false"]);
  });

  // The engine's stop as the fake models it: a stop that lost rows still ends the recording.
  it.each([
    ["ended the recording but lost rows", "recording", ["error", ROWS_LOST], false, null],
    ["was refused, the recording having ended", "connected", ["error", "Stop recording failed: stop_recording returned false"], true, "stop_recording returned false"],
  ])("a stop the library answers false for: it %s", async (_label, engineStatus, told, recordingAtAnswer, error) => {
    ctx.shell.state.rowsLostAtStop = 12;
    await attach();
    await act(async () => void (await store.dispatch(subscribeToNotifications())));
    await act(async () => void (await api.startSession(ID, "/rec", "S")));
    ctx.shell.setDeviceStatus(ID, engineStatus);
    let answer = true;
    await act(async () => {
      answer = await api.endSession(ID);
    });
    expect(answer).toBe(false);
    expect([api.connectionStatus, api.isRecording, api.error]).toEqual(["connected", recordingAtAnswer, error]);
    expect(log().slice(-2)).toEqual([["info", "Stopping CSV recording…"], told]);
    await advance(ENGINE_CHECK_GAP_MS);
    expect([api.connectionStatus, api.isRecording, api.error]).toEqual(["connected", false, error]);
    expect(store.getState().toasts.filter((t) => t.type === "danger").map((t) => t.message)).toEqual([
      engineStatus === "recording" ? ROWS_LOST : "Device is not currently recording",
    ]);
  });

  it("detaches: subscriptions end, the state resets, the newest packets stay", async () => {
    await attach();
    await act(async () => void ctx.shell.emit("device-data-update", [focus(0.4)]));
    await act(async () => void (await api.disconnectBLE(ID)));
    expect(ctx.shell.callsOf("disconnect_device").map((c) => c.args)).toEqual([{ deviceId: ID }]);
    expect(ctx.shell.listenerCount("device-data-update") + ctx.shell.listenerCount("device-status-update")).toBe(0);
    expect([api.connectionStatus, api.isRecording, api.packetCount, api.latestP2Data?.focus]).toEqual(["idle", false, 0, 0.4]);
    expect(log().slice(-2)).toEqual([
      ["info", "Disconnecting…"],
      ["info", "Disconnected"],
    ]);
  });

  it("a refused detach stops after ending the subscriptions", async () => {
    await attach();
    ctx.shell.fail("disconnect_device", "locked");
    await act(async () => {
      await expect(api.disconnectBLE(ID)).rejects.toBe("locked");
    });
    expect(api.connectionStatus).toBe("connected");
    expect(ctx.shell.listenerCount("device-status-update")).toBe(0);
    expect(log().at(-1)).toEqual(["info", "Disconnecting…"]);
  });

  it("a change kept for a frame the page draws anyway is drawn with the events' draw, not with their delivery", async () => {
    await attach();
    await advance(10 * PUBLISH_MS);
    await act(async () => void ctx.shell.emit("device-data-update", [focus(0.3)]));
    await advance(PUBLISH_MS);
    // What the screen is given to draw when the change is drawn.
    const shownFocus = () => Object.values(store.getState().metricSession.sessions)[0]?.shown.latestP2Data?.focus;
    const seen: unknown[] = [];
    inDeliveryFrame(() => seen.push(shownFocus()));
    await act(async () => void ctx.shell.emit("device-data-update", [focus(0.8)]));
    expect(seen).toEqual([]);
    await advance(PUBLISH_MS);
    expect(seen).toEqual([0.8]);
    resetDeliveryFrames();
  });

  // Thirty simulated seconds of traffic: under a second of work alone, several
  // on a loaded machine, past the default 5 s; timed out, its loop would run on
  // into the next tests and move their fake clock.
  it("stays bounded and cheap under 500 packets and 500 status lines a second", { timeout: 60_000 }, async () => {
    await attach();
    const askedBefore = ctx.shell.callsOf("get_devices").length;
    const rendersBefore = renders;
    const seconds = 30;
    for (let s = 0; s < seconds; s++) {
      await act(async () => {
        for (let i = 0; i < 50; i++) {
          // A tenth of a second: 50 single-packet batches and 50 status lines.
          for (let k = 0; k < 10; k++) {
            ctx.shell.emit("device-data-update", [focus(0.5)]);
            ctx.shell.emit("device-status-update", line(`unsolicited notification discarded ${s}.${i}.${k}`));
          }
          vi.advanceTimersByTime(20);
        }
      });
      await flush();
    }
    expect(api.packetCount).toBe(seconds * 500);
    expect(api.statusLog).toHaveLength(MAX_LOG_ENTRIES);
    expect(api.statusLog.at(-1)?.message).toBe(`unsolicited notification discarded ${seconds - 1}.49.9`);
    // At most one device list per check gap and one draw per publish period, whatever the rate.
    expect(ctx.shell.callsOf("get_devices").length - askedBefore).toBeLessThanOrEqual((seconds * 1000) / ENGINE_CHECK_GAP_MS + 1);
    expect(renders - rendersBefore).toBeLessThanOrEqual((seconds * 1000) / PUBLISH_MS + seconds);
    expect(api.connectionStatus).toBe("connected");
  });

  it.each([
    [0, 5, 9, "00:05:09"],
    [12, 0, 0, "12:00:00"],
    [23, 59, 59, "23:59:59"],
  ])("stamps entries with the local time on the 24-hour clock: %i:%i:%i", async (h, m, s, shown) => {
    vi.setSystemTime(new Date(2026, 0, 1, h, m, s));
    await mount();
    await act(async () => api.addToLog("warning", "note"));
    expect(api.statusLog.map((e) => [e.timestamp, e.type, e.message])).toEqual([[shown, "warning", "note"]]);
  });
});
