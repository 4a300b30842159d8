// The metric screen in the built page: attach from the card, data, recording, log, leaving.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { distDir, pauseClockAt, requireBuild, startHarness } from "./harness.mjs";
import { ID, listed, storage } from "./metricFixtures.mjs";

const RESULTS = join(distDir, "..", "test-results");
// A local time just after midnight: the log must read "00:…", never "24:…".
const T0 = new Date(2026, 2, 1, 0, 0, 5);
const METRIC_OPTIONS = { connectionType: "ble", protocol: "ProtocolKR28", sessionType: "metrics", enableLsl: true };

let harness;
before(async () => {
  requireBuild();
  mkdirSync(RESULTS, { recursive: true });
  harness = await startHarness();
});
after(async () => {
  await harness?.close();
});

/** The device list with one attachable KR28, a paused fake clock and the engine's statuses modelled. */
async function open() {
  const { page, errors } = await harness.openPage({ devices: [listed], appDataFiles: { "storage.json": storage() } }, "", async (p) => {
    await pauseClockAt(p, T0);
    await p.addInitScript(() => window.__QUENZA_FAKE_SHELL__.modelEngineStatus());
  });
  const shell = (fn, arg) => page.evaluate(fn, arg);
  const calls = (cmd) => shell((cmd) => window.__QUENZA_FAKE_SHELL__.callsOf(cmd).map((c) => c.args), cmd);
  const emit = (event, payload) => shell(([event, payload]) => window.__QUENZA_FAKE_SHELL__.emit(event, payload), [event, payload]);
  const engine = (status) => shell(([id, status]) => window.__QUENZA_FAKE_SHELL__.setDeviceStatus(id, status), [ID, status]);
  const line = (content, type = "info") => emit("device-status-update", { content, type, timestamp: "2026-03-01T00:00:05.000" });
  const run = (ms) => page.clock.runFor(ms);
  const badge = () => page.getByTestId("metric-pills").locator("span").first().innerText();
  return { page, errors, shell, calls, emit, engine, line, run, badge };
}

/** Clicks Metric Mode on the card and lets the engine report the attachment. */
async function attach(t) {
  const card = t.page.locator(`[data-testid="device-card"][data-device-id="${ID}"]`);
  await t.page.waitForFunction(() => window.__QUENZA_STORE__.getState().devicePanel.savedDevices[0]?.osStatus === "Connected");
  await card.hover();
  await card.getByRole("button", { name: "Metric Mode" }).click();
  await t.page.getByTestId("metric-screen").waitFor();
  await t.page.waitForFunction(() => window.__QUENZA_FAKE_SHELL__.callsOf("connect_device").length === 1);
  await t.engine("connected");
  await t.line("Device connected");
  await t.run(300);
  await t.page.getByTestId("metric-pills").getByText("Attached").waitFor();
}

const focus = (value) => ({ packetType: "p2", bluetoothTimestamp: "1", epochTimestamp: "2", focus: value });
const contact = (left, right) => ({ packetType: "sensorQuality", ch1RawEEG: left, ch2RawEEG: right });

describe("metric screen", () => {
  it("attaches once with the fixed options; shows focus, contact and data; screenshots", async () => {
    const t = await open();
    await attach(t);
    assert.deepEqual(await t.calls("connect_device"), [{ deviceId: ID, options: METRIC_OPTIONS }]);
    assert.match(await t.page.getByTestId("data-box").innerText(), /0 packets received — check the diagnostic log below/);
    await t.page.keyboard.press("Control+Shift+Alt+D");
    for (const text of ["peripheral connected — discovering all services…", "[CMD] set_calibration: failed — focus accuracy may be reduced"]) {
      await t.line(text, "warning");
    }
    await t.emit("device-data-update", [contact(4, 2.5), ...Array.from({ length: 1499 }, (_, i) => focus(i === 1498 ? 0.645 : 0.3))]);
    await t.run(300);
    assert.equal(await t.badge(), "Attached");
    assert.equal(await t.page.getByTestId("focus-value").innerText(), "65");
    assert.match(await t.page.getByTestId("focus-fill").getAttribute("class"), /bg-emerald-500/);
    assert.equal(await t.page.getByTestId("packet-count").innerText(), "1,500 packets");
    assert.deepEqual(await t.page.getByTestId("contact-ring").allInnerTexts(), ["L\n4/5", "R\n3/5"]);
    assert.match(await t.page.getByTestId("contact-left").innerText(), /Good/);
    assert.match(await t.page.getByTestId("contact-right").innerText(), /Connected/);
    const times = await t.page.getByTestId("log-line").locator("span:first-child").allInnerTexts();
    assert.ok(times.length >= 4 && times.every((s) => /^00:00:0\d$/.test(s)), times.join(" "));
    for (const [width, height] of [[1280, 800], [800, 600]]) {
      await t.page.setViewportSize({ width, height });
      // Colour transitions run on the real clock.
      await t.page.waitForTimeout(600);
      await t.page.screenshot({ path: join(RESULTS, `metric-${width}x${height}.png`) });
      await t.page.getByTestId("log-box").scrollIntoViewIfNeeded();
      await t.page.screenshot({ path: join(RESULTS, `metric-log-${width}x${height}.png`) });
      await t.page.getByTestId("metric-pills").scrollIntoViewIfNeeded();
    }
    assert.deepEqual(t.errors, []);
    await t.page.close();
  });

  it("records a CSV session through the shell and keeps it stoppable through a 'connected' line", async () => {
    const t = await open();
    await attach(t);
    await t.page.keyboard.press("Control+Shift+Alt+D");
    await t.page.getByLabel("Session Name").fill("Focus run");
    await t.page.getByRole("button", { name: "Start Recording" }).click();
    await t.page.getByTestId("metric-pills").getByText("Recording").waitFor();
    assert.deepEqual(await t.calls("start_recording"), [{ deviceId: ID, path: "/home/tester/Desktop/Quenza/Recordings", sessionName: "Focus run" }]);
    await t.emit("device-data-update", [focus(0.5), contact(3, 3), focus(0.52)]);
    await t.line("Device connected");
    await t.run(65_000);
    assert.equal(await t.badge(), "Recording");
    assert.match(await t.page.getByText("Recording time").locator("..").innerText(), /01m:05s/);
    await t.page.getByRole("button", { name: "Stop Recording" }).click();
    await t.page.getByRole("button", { name: "Start Recording" }).waitFor();
    assert.deepEqual(await t.calls("stop_recording"), [{ deviceId: ID }]);
    await t.run(300);
    const log = await t.page.getByTestId("log-box").innerText();
    for (const text of [
      'Starting CSV recording "Focus run" → /home/tester/Desktop/Quenza/Recordings',
      "CSV recording started",
      "Stopping CSV recording…",
      "CSV recording stopped — 3 packets saved",
    ]) {
      assert.ok(log.includes(text), text);
    }
    await t.page.close();
  });

  it("the log keeps its last 200 lines under a flood of packets and lines", async () => {
    const t = await open();
    await attach(t);
    await t.page.keyboard.press("Control+Shift+Alt+D");
    await t.shell(() => {
      const fake = window.__QUENZA_FAKE_SHELL__;
      for (let i = 0; i < 1000; i++) {
        fake.emit("device-data-update", [{ packetType: "p2", focus: 0.5 }]);
        fake.emit("device-status-update", { content: `notification ${i}`, type: "info", timestamp: "" });
      }
    });
    await t.run(1000);
    const lines = await t.page.getByTestId("log-line").allInnerTexts();
    assert.equal(lines.length, 200);
    assert.match(lines.at(-1), /notification 999$/);
    assert.equal(await t.page.getByTestId("packet-count").innerText(), "1,000 packets");
    await t.page.close();
  });

  it("the sidebar's detach leaves for the list with one detach and no error toast", async () => {
    const t = await open();
    await attach(t);
    await t.page.getByRole("link", { name: "Devices" }).click();
    await t.page.getByRole("button", { name: "Detach Device" }).click();
    await t.page.getByText("Add New Device").waitFor();
    await t.run(1000);
    assert.equal((await t.calls("disconnect_device")).length, 1);
    assert.equal(await t.page.getByText("Unexpected error, please try again").count(), 0);
    assert.equal(await t.page.locator('[role="alert"].bg-red-100').count(), 0);
    await t.page.close();
  });
});

describe("metric screen and the sidebar", () => {
  it("a device-list poll during the attach does not keep the sidebar from detaching", async () => {
    const t = await open();
    const card = t.page.locator(`[data-testid="device-card"][data-device-id="${ID}"]`);
    await t.page.waitForFunction(() => window.__QUENZA_STORE__.getState().devicePanel.savedDevices[0]?.osStatus === "Connected");
    await card.hover();
    await card.getByRole("button", { name: "Metric Mode" }).click();
    await t.page.getByTestId("metric-screen").waitFor();
    await t.run(5000);
    await t.engine("connected");
    await t.line("Device connected");
    await t.run(5000);
    await t.page.getByTestId("metric-pills").getByText("Attached").waitFor();
    await t.page.getByRole("link", { name: "Devices" }).click();
    await t.page.getByRole("button", { name: "Detach Device" }).click({ timeout: 2000 });
    await t.page.getByText("Add New Device").waitFor();
    await t.page.close();
  });
});
