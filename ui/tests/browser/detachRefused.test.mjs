// A detach that the shell refuses while the headset streams and records: the screen stays and
// keeps receiving data, status lines and quality.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { useHarness } from "./harness.mjs";
import { streamingScreen } from "./rawDataKit.mjs";

const ref = useHarness();
const STALLED = "The device has stopped streaming data, please detach and attach again";

describe("refused detach", () => {
  it("while streaming and recording: data, status lines and quality keep arriving", async () => {
    const t = await streamingScreen(ref.harness);
    try {
      await t.recordButton.click();
      await t.library({ status: "recording" });
      await t.page.getByRole("button", { name: "Stop Recording" }).waitFor();
      await t.shell(() => window.__QUENZA_FAKE_SHELL__.fail("disconnect_device", "device busy"));
      await t.page.getByRole("link", { name: "Devices" }).click();
      await t.page.getByRole("dialog").getByRole("button", { name: "Detach Device" }).click();
      await t.page.getByText("Failed to detach device. Please try again.").waitFor();
      const counts = await t.shell(() => ["device-data-update", "device-status-update", "signal-quality-update"].map((e) => window.__QUENZA_FAKE_SHELL__.listenerCount(e)));
      assert.deepEqual(counts, [1, 1, 1]);
      const before = (await t.panel()).recordingData.lslCumulativeCounter;
      await t.stream(6000);
      assert.ok((await t.panel()).recordingData.lslCumulativeCounter > before);
      await t.dataCard.locator('[data-panel="KR28"]').waitFor();
      await t.emit("device-status-update", { content: "still recording", type: "info", timestamp: "2026-03-01T10:00:09.000" });
      await t.emit("signal-quality-update", { refQuality: "bad" });
      const panel = await t.panel();
      assert.ok(panel.deviceLogs.some((e) => e.content === "still recording"));
      assert.equal(panel.signalDataQuality?.refQuality, "bad");
      assert.equal(panel.deviceLogs.some((e) => e.content === STALLED), false);
      assert.equal(await t.page.getByRole("button", { name: "Stop Recording" }).isEnabled(), true);
      assert.deepEqual(t.errors, []);
    } finally {
      await t.page.close();
    }
  });
});
