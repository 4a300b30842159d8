// The raw data screen in the built page, with the fake shell and a paused fake clock.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { distDir, requireBuild, startHarness } from "./harness.mjs";
import { MODELS, openDeviceList, openRawScreen, reachConnected, streamingScreen } from "./rawDataKit.mjs";

const RESULTS = join(distDir, "..", "test-results");
const STALLED = "The device has stopped streaming data, please detach and attach again";
const STILL_STALLED = "The device is still not streaming data, please detach and attach again";

let harness;
before(async () => {
  requireBuild();
  harness = await startHarness();
});
after(async () => {
  await harness?.close();
});

const text = (locator) => locator.innerText();
/** The record button's tooltip while hovered: the expected text shows, or after a frame none does. */
async function assertTooltip(t, expected) {
  await t.page.mouse.move(0, 0);
  await t.recordButton.hover();
  const tip = t.page.getByRole("tooltip");
  if (expected) {
    await tip.filter({ hasText: expected }).waitFor();
    assert.equal(await tip.innerText(), expected);
  } else {
    await t.page.evaluate(() => new Promise((r) => window.__realTime.frame(() => window.__realTime.frame(r))));
    assert.equal(await tip.count(), 0);
  }
}
const logEntries = async (t) => (await t.panel()).deviceLogs.map((e) => [e.type, e.content]);

describe("raw data screen", () => {
  it("walks the attach: Attaching, status lines, Attached with its toast, then data", async () => {
    const t = await openDeviceList(harness);
    await openRawScreen(t);
    assert.match(await text(t.screen.getByTestId("badges")), /^Attaching/);
    assert.match(await text(t.dataCard), /Wait for attachment process to complete/);
    assert.equal(await t.recordButton.isDisabled(), true);
    await assertTooltip(t, "Attachment process in progress");
    const [sent] = await t.calls("connect_device");
    assert.deepEqual(sent, {
      deviceId: "K1",
      options: { enableLsl: true, enableInterpolation: true, enableDcOffset: false, savePacketLossForAttachment: false, savePacketLossPerRecording: false, protocol: "ProtocolKR28", lslStreamName: "" },
    });

    await t.emit("device-status-update", { content: "[CMD] enable_raw_mode", timestamp: "2026-03-01T00:05:12.345", type: "info" });
    await reachConnected(t);
    assert.match(await text(t.screen.getByTestId("badges")), /^Attached/);
    assert.deepEqual(await t.toasts(), ["Device attached"]);
    assert.match(await text(t.dataCard), /Waiting for data/);
    await assertTooltip(t, "Waiting for data");

    await t.stream(300);
    assert.deepEqual(await t.toasts(), ["Device attached", "Device is now streaming data"]);
    await t.dataCard.locator('[data-panel="KR28"]').waitFor();
    assert.equal(await t.page.getByTestId("brain-activity").getAttribute("data-active"), "true");
    assert.equal(await t.recordButton.isEnabled(), true);
    await assertTooltip(t, "");

    await t.page.getByRole("button", { name: "View Logs" }).click();
    const rows = await t.page.getByTestId("log-item").allInnerTexts();
    await t.page.getByTestId("session-log").scrollIntoViewIfNeeded();
    await t.page.screenshot({ path: join(RESULTS, "raw-data-session-log.png") });
    // The library's local time on the 12-hour clock with its mark; the page's own entries at the fake clock's time.
    const spaced = rows.map((r) => r.replace(/\s/g, " "));
    assert.equal(spaced[0], "12:05 AM [INFO] [Cmd] Enable Raw Mode");
    assert.deepEqual(spaced.slice(1).map((r) => r.replace(/^\d\d:\d\d [AP]M /, "")), ["[INFO] Device Attached", "[INFO] Device Is Now Streaming Data"]);
    assert.equal((await t.calls("connect_device")).length, 1);
    assert.deepEqual(t.errors, []);
    await t.page.close();
  });

  it("warns 2 s after the last batch, then every 5 s, and stops warning when data returns", async () => {
    const t = await streamingScreen(harness);
    await t.page.clock.runFor(1999);
    assert.equal((await logEntries(t)).filter(([type]) => type === "error").length, 0);
    await t.page.clock.runFor(1);
    await t.page.getByText(STALLED).waitFor();
    assert.match(await text(t.dataCard), /Waiting for data/);
    assert.equal(await t.page.getByTestId("brain-activity").getAttribute("data-active"), "false");
    assert.equal(await t.recordButton.isDisabled(), true);
    await t.page.clock.runFor(10_000);
    const errors = () => logEntries(t).then((l) => l.filter(([type]) => type === "error").map(([, c]) => c));
    assert.deepEqual(await errors(), [STALLED, STILL_STALLED, STILL_STALLED]);
    await t.stream(1500);
    assert.equal(await t.recordButton.isEnabled(), true);
    await t.dataCard.locator('[data-panel="KR28"]').waitFor();
    await t.page.clock.runFor(1900);
    assert.equal((await errors()).length, 3);
    await t.page.close();
  });

  it("a double click starts one recording under the device name; the time runs; stop returns to Attached", async () => {
    const t = await streamingScreen(harness);
    await t.page.getByLabel("Session Name").fill("");
    await t.recordButton.dblclick();
    await t.page.getByRole("button", { name: "Stop Recording" }).waitFor();
    assert.deepEqual(await t.calls("start_recording"), [{ deviceId: "K1", path: "/home/tester/Desktop/Quenza/Recordings", sessionName: "KR28-7" }]);
    assert.match(await text(t.screen.getByTestId("badges")), /^Recording/);
    assert.equal(await t.page.getByLabel("Session Name").isDisabled(), true);
    // A stream of n ms runs the clock n - 300 ms: it starts and ends on a batch.
    await t.stream(3300);
    await t.page.getByText("03s").waitFor();
    await t.stream(60_300);
    await t.page.getByText("01m:03s").waitFor();
    await t.recordButton.click();
    await t.page.getByRole("button", { name: "Start Recording" }).waitFor();
    assert.equal((await t.calls("stop_recording")).length, 1);
    assert.match(await text(t.screen.getByTestId("badges")), /^Attached/);
    await t.page.getByText("00s").waitFor();
    await t.page.close();
  });

  it("a recording can be stopped during a data stall; a refused stop is shown and keeps it running", async () => {
    const t = await streamingScreen(harness);
    // The attach's toasts leave first: stacked with the stall's, they would cover the button.
    await t.stream(4500);
    await t.recordButton.click();
    await t.library({ status: "recording" });
    await t.page.getByRole("button", { name: "Stop Recording" }).waitFor();
    await t.page.clock.runFor(2500);
    await t.page.getByText(STALLED).waitFor();
    assert.equal(await t.recordButton.isEnabled(), true);

    await t.shell(() => window.__QUENZA_FAKE_SHELL__.fail("stop_recording", "device busy", 1));
    await t.recordButton.click();
    await t.page.getByText("Failed to stop recording").first().waitFor();
    assert.deepEqual((await logEntries(t)).filter(([, c]) => c === "Failed to stop recording"), [["error", "Failed to stop recording"]]);
    assert.equal(await t.recordButton.innerText(), "Stop Recording");
    assert.match(await text(t.screen.getByTestId("badges")), /^Recording/);
    await t.page.clock.runFor(1000);
    await t.page.getByText("03s").waitFor();

    await t.recordButton.click();
    await t.page.getByRole("button", { name: "Start Recording" }).waitFor();
    assert.equal((await t.calls("stop_recording")).length, 2);
    await t.page.close();
  });

  it("the system's detach during a recording stops the recording, detaches and warns", async () => {
    const t = await streamingScreen(harness);
    await t.recordButton.click();
    await t.page.getByRole("button", { name: "Stop Recording" }).waitFor();
    await t.library({ status: "recording", os_status: "Not Connected" });
    // The list is fetched again once no packet is held.
    await t.shell(() => window.__QUENZA_STORE__.dispatch({ type: "devicePanel/updateConnectionData", payload: null }));
    await t.page.getByText("Add New Device").waitFor();
    const order = await t.shell(() => window.__QUENZA_FAKE_SHELL__.calls.map((c) => c.cmd).filter((c) => c === "stop_recording" || c === "disconnect_device"));
    assert.deepEqual(order, ["stop_recording", "disconnect_device"]);
    await t.page.getByText("Device was disconnected from the operating system. The connection has been closed.").waitFor();
    assert.equal((await t.panel()).activeRecording, false);
    await t.page.close();
  });

  it("shows the selected device's battery and any firmware report", async () => {
    const t = await openDeviceList(harness, "Tolvar");
    await openRawScreen(t);
    const battery = t.screen.getByTestId("battery");
    assert.equal(await battery.count(), 0);
    for (const [device_id, level, shown, fill] of [
      ["T1", 64.4, "64%", "bg-yellow-400"],
      ["OTHER", 10, "64%", "bg-yellow-400"],
      ["T1", 90, "90%", "bg-green-500"],
      ["T1", 12, "12%", "bg-red-500"],
    ]) {
      await t.emit("battery-level-update", { device_id, battery_level: level, timestamp: "2026-03-01T10:00:00Z" });
      assert.equal(await battery.innerText(), shown, `${device_id} ${level}`);
      assert.match(await battery.getByTestId("battery-fill").getAttribute("class"), new RegExp(fill));
    }
    await t.emit("firmware-version-update", { device_id: "OTHER", firmware_version: "2.3.1" });
    assert.equal(await t.screen.getByTestId("firmware").innerText(), "v2.3.1");
    await t.page.close();
  });

  const quality = Object.fromEntries(["ref", "drl", ...Array.from({ length: 12 }, (_, i) => `ch${i + 1}`)].map((k, i) => [`${k}Quality`, ["best", "good", "acceptable", "bad"][i % 4 === 3 ? 1 : i % 3]]));
  for (const model of Object.keys(MODELS)) {
    it(`${model} with data: screenshots at 1280x800 and 800x600`, async () => {
      const t = await streamingScreen(harness, model);
      if (model === "KR28") {
        await t.emit("signal-quality-update", quality);
        await t.emit("firmware-version-update", { device_id: "K1", firmware_version: "3.4.0" });
      } else {
        await t.emit("battery-level-update", { device_id: t.device.id, battery_level: 82, timestamp: "2026-03-01T10:00:00Z" });
      }
      // Long enough for the attach's toasts to leave.
      await t.stream(4800);
      await t.dataCard.locator(`[data-panel="${model}"]`).waitFor();
      const scroller = t.page.locator(".overflow-y-auto", { has: t.screen });
      for (const [width, height] of [[1280, 800], [800, 600]]) {
        await t.page.setViewportSize({ width, height });
        await scroller.evaluate((e) => e.scrollTo(0, 0));
        await t.page.screenshot({ path: join(RESULTS, `raw-data-${model}-${width}x${height}.png`) });
        await scroller.evaluate((e) => e.scrollTo(0, e.scrollHeight));
        await t.page.screenshot({ path: join(RESULTS, `raw-data-${model}-${width}x${height}-end.png`) });
      }
      assert.deepEqual(t.errors, []);
      await t.page.close();
    });
  }
});
