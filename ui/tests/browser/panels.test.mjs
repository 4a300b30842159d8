// Live data panels and the signal quality card on the raw data screen, fed by the shell's events.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { distDir, pauseClockAt, requireBuild, startHarness } from "./harness.mjs";

const T0 = new Date("2026-03-01T10:00:00Z");
const RESULTS = join(distDir, "..", "test-results");

const listed = (id, name, protocol) => ({ id, name, status: "disconnected", protocol, connection_state: "", os_status: "Connected" });
const saved = (id, name, protocol) => ({
  id,
  name,
  status: "disconnected",
  protocol,
  osStatus: "Connected",
  connectionState: "",
  enableLsl: false,
  enableInterpolation: protocol === "ProtocolKR28",
  enableDcOffset: false,
  savePacketLossForAttachment: false,
  savePacketLossPerRecording: false,
  lslStreamName: "",
});
const storage = (device) => JSON.stringify({ config: { saveToPath: "/r", lastSelectedDevice: null, lastSelectedProtocol: null }, devices: [device] });

const eeg = (base) => Object.fromEntries(Array.from({ length: 12 }, (_, i) => [`ch${i + 1}RawEEG`, base + i * 1.5]));
const motion = { accelerometerX: 0.51, accelerometerY: -9.806, accelerometerZ: 1, gyroscopeX: 12.345, gyroscopeY: -0.5, gyroscopeZ: 250 };
const stamps = { bluetoothTimestamp: "2026-03-01T10:00:00.000", epochTimestamp: "2026-03-01T10:00:00.000" };

// Per model: the newest packet of a batch (an older one goes before it) and what its panel must show.
const MODELS = [
  {
    protocol: "ProtocolKR28",
    panel: "KR28",
    packet: { ...stamps, eventId: 0, counter: 9, featureStatus: 0, checksum: 1, ref: 2, drl: 3, ...eeg(-20.004) },
    channels: ["-20.00", "-18.50", "-17.00", "-15.50", "-14.00", "-12.50", "-11.00", "-9.50", "-8.00", "-6.50", "-5.00", "-3.50"],
    tiles: {},
  },
  {
    protocol: "ProtocolTolvar",
    panel: "Tolvar",
    packet: { ...stamps, timestampOffset: 3_723_004, eventMarker: 2, ref: 1, drl: 1, ...eeg(5), ...motion, heartRate: 61, contactMicrophoneCh1: 0.126, contactMicrophoneCh2: 42, checksum: 3 },
    channels: [],
    tiles: { "Start-Time Offset": "01:02:03:004", "Packet Loss": "--", "Heart Rate": "--", "Event Marker": "2", "Contact Mic 1": "0.13", "Contact Mic 2": "42.00" },
  },
  {
    protocol: "ProtocolPEXA",
    panel: "Pexa",
    packet: { ...stamps, timestampOffset: 360_000_000, eventMarker: 0, ref: 1, drl: 1, ...eeg(100), ...motion, checksum: 3 },
    channels: ["100.00", "101.50", "103.00", "104.50", "106.00", "107.50", "109.00", "110.50", "112.00", "113.50", "115.00", "116.50"],
    tiles: { "Start-Time Offset": "100:00:00:000", "Event Marker": "0" },
  },
];

let harness;
before(async () => {
  requireBuild();
  harness = await startHarness();
});
after(async () => {
  await harness?.close();
});

/** The device saved and listed, attached in raw mode through its card, reported connected by the next device list. */
async function attach(protocol) {
  const device = saved("D1", `${protocol.replace("Protocol", "")}-1`, protocol);
  const { page, errors } = await harness.openPage({ devices: [listed("D1", device.name, protocol)], appDataFiles: { "storage.json": storage(device) } }, "", async (p) => {
    await pauseClockAt(p, T0);
    await p.addInitScript(() => localStorage.setItem("veltrana_feature_flags", JSON.stringify({ tolvar: true })));
  });
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.waitForFunction(() => window.__QUENZA_STORE__.getState().devicePanel.savedDevices[0]?.osStatus === "Connected");
  const card = page.locator('[data-testid="device-card"][data-device-id="D1"]');
  await card.hover();
  await card.getByRole("button", { name: "Raw Mode" }).click();
  await page.getByTestId("raw-data-screen").waitFor();
  await page.waitForFunction(() => window.__QUENZA_FAKE_SHELL__.callsOf("connect_device").length === 1);
  await page.evaluate(() => (window.__QUENZA_FAKE_SHELL__.state.devices[0].status = "connected"));
  await page.clock.runFor(5000);
  await page.waitForFunction(() => window.__QUENZA_FAKE_SHELL__.listenerCount("device-data-update") === 1);
  const emit = (event, payload) => page.evaluate(([e, p]) => window.__QUENZA_FAKE_SHELL__.emit(e, p), [event, payload]);
  return { page, errors, emit };
}

const texts = (page, selector) => page.locator(selector).allTextContents();
const tileValue = (page, tile) => page.locator(`[data-tile="${tile}"] [data-value]`).textContent();
const badges = async (page) => [await page.locator('[data-badge="LEFT"]').textContent(), await page.locator('[data-badge="RIGHT"]').textContent()];
const pillColours = (page, side) =>
  page.locator(`[data-ring="${side}"] [data-sensor]`).evaluateAll((pills) => pills.map((p) => [...p.classList].find((c) => c.startsWith("bg-"))));

describe("live data panel per model", () => {
  for (const model of MODELS) {
    it(`${model.protocol}: the newest packet of a batch in the ${model.panel} layout; screenshot`, async () => {
      const t = await attach(model.protocol);
      assert.equal(await t.page.locator("[data-panel]").count(), 0);
      const older = { ...model.packet, eventMarker: 7, ch1RawEEG: 999, timestampOffset: 1 };
      assert.equal(await t.emit("device-data-update", [older, model.packet]), 1);
      const panel = t.page.locator(`[data-panel="${model.panel}"]`);
      await panel.waitFor();
      assert.equal(await t.page.locator("[data-panel]").count(), 1);
      assert.deepEqual(await texts(t.page, "[data-channel] [data-value]"), model.channels);
      for (const [tile, value] of Object.entries(model.tiles)) assert.equal(await tileValue(t.page, tile), value, tile);
      if (model.panel !== "KR28") {
        assert.deepEqual(await texts(t.page, '[data-card="Accelerometer"] [data-value]'), ["0.51", "-9.81", "1.00"]);
        assert.deepEqual(await texts(t.page, '[data-card="Gyroscope"] [data-value]'), ["12.35", "-0.50", "250.00"]);
        // The large breakpoint is 1024 px: full labels at 1280, short ones below.
        assert.equal(await t.page.locator('[data-card="Accelerometer"] [data-label="full"]').isVisible(), true);
      }
      // A headset that sends no quality: grey pills, both sides checking.
      assert.deepEqual(await badges(t.page), ["General quality: Checking", "General quality: Checking"]);
      await t.page.screenshot({ path: join(RESULTS, `panel-${model.panel}-1280.png`), fullPage: true });
      await t.page.setViewportSize({ width: 860, height: 900 });
      if (model.panel !== "KR28") {
        assert.equal(await t.page.locator('[data-card="Accelerometer"] [data-label="short"]').textContent(), "Accel");
        assert.equal(await t.page.locator('[data-card="Accelerometer"] [data-label="short"]').isVisible(), true);
      }
      await t.page.screenshot({ path: join(RESULTS, `panel-${model.panel}-860.png`), fullPage: true });
      assert.deepEqual(t.errors, []);
      await t.page.close();
    });
  }
});

describe("signal quality card", () => {
  it("colours each electrode from the quality event, judges both sides and follows the strictness choice; screenshots", async () => {
    const t = await attach("ProtocolKR28");
    await t.page.waitForFunction(() => window.__QUENZA_FAKE_SHELL__.listenerCount("signal-quality-update") >= 1);
    const quality = { refQuality: "bad", drlQuality: "acceptable" };
    for (let n = 1; n <= 12; n++) quality[`ch${n}Quality`] = "good";
    quality.ch1Quality = "bad";
    quality.ch8Quality = "best";
    await t.emit("signal-quality-update", quality);
    // Before the first data batch the card shows no classes, though an update is stored.
    assert.deepEqual(new Set(await pillColours(t.page, "LEFT")), new Set(["bg-gray-400"]));
    assert.deepEqual(await badges(t.page), ["General quality: Checking", "General quality: Checking"]);

    await t.emit("device-data-update", [MODELS[0].packet]);
    await t.page.locator('[data-panel="KR28"]').waitFor();
    // Left ring order 2 3 4 R 5 R 6 1; right 7 12 D 11 D 10 9 8.
    assert.deepEqual(await pillColours(t.page, "LEFT"), ["bg-cyan-500", "bg-cyan-500", "bg-cyan-500", "bg-orange-700", "bg-cyan-500", "bg-orange-700", "bg-cyan-500", "bg-orange-700"]);
    assert.deepEqual(await pillColours(t.page, "RIGHT"), ["bg-cyan-500", "bg-cyan-500", "bg-yellow-500", "bg-cyan-500", "bg-yellow-500", "bg-cyan-500", "bg-cyan-500", "bg-blue-600"]);
    assert.deepEqual(await badges(t.page), ["General quality: Best", "General quality: Best"]);
    await t.page.locator('[data-card="Data quality"]').screenshot({ path: join(RESULTS, "signal-quality-standard.png") });

    const strictness = t.page.locator('[data-card="Data quality"] header button');
    assert.equal(await strictness.innerText(), "Standard\nMax 1 bad sensor allowed");
    await strictness.click();
    await t.page.locator('[data-card="Data quality"]').screenshot({ path: join(RESULTS, "signal-quality-list-open.png") });
    await t.page.getByText("Strict", { exact: true }).click();
    assert.equal(await t.page.locator('input[name="dropdown-radio"]').count(), 0);
    assert.equal((await t.page.evaluate(() => window.__QUENZA_STORE__.getState())).devicePanel.qualityMode, "strict");
    assert.deepEqual(await badges(t.page), ["General quality: Bad", "General quality: Best"]);
    assert.equal(await strictness.innerText(), "Strict\n0 bad sensors allowed");

    // A later update with a channel missing makes its side checking again.
    const { ch9Quality: _gone, ...partial } = quality;
    await t.emit("signal-quality-update", partial);
    assert.deepEqual(await badges(t.page), ["General quality: Bad", "General quality: Checking"]);
    await t.page.locator('[data-card="Data quality"]').screenshot({ path: join(RESULTS, "signal-quality-strict.png") });
    assert.deepEqual(t.errors, []);
    await t.page.close();
  });
});
