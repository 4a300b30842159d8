// Malformed events from the shell during a recording: the window keeps its controls.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { useHarness } from "./harness.mjs";
import { streamingScreen } from "./rawDataKit.mjs";

const ref = useHarness();

describe("untrusted shell fields", () => {
  it("a status line whose content is a number shows as text; the recording can still be stopped", async () => {
    const t = await streamingScreen(ref.harness);
    try {
      await t.recordButton.click();
      await t.library({ status: "recording" });
      await t.page.getByRole("button", { name: "Stop Recording" }).waitFor();
      await t.page.getByRole("button", { name: "View Logs" }).click();
      await t.emit("device-status-update", { content: 42, type: "info", timestamp: "2026-03-01T10:00:01.000" });
      await t.emit("device-status-update", { content: { nested: true }, type: "info", timestamp: "2026-03-01T10:00:01.000" });
      await t.page.getByTestId("log-item").filter({ hasText: /\] 42$/ }).waitFor();
      assert.equal(await t.page.getByTestId("render-fault").count(), 0);
      await t.page.getByRole("button", { name: "Stop Recording" }).click();
      await t.page.getByRole("button", { name: "Start Recording" }).waitFor();
      assert.equal((await t.calls("stop_recording")).length, 1);
      assert.deepEqual(t.errors, []);
    } finally {
      await t.page.close();
    }
  });
});
