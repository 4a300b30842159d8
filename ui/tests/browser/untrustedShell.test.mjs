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

  it("a device list with a number for a name and an entry that is no device still shows the list", async () => {
    const device = { id: "K9", name: 42, status: "disconnected", protocol: "ProtocolKR28", connection_state: "", os_status: "Connected" };
    const { page, errors } = await ref.harness.openPage({ devices: [device, null] });
    try {
      await page.getByText("Add New Device").waitFor();
      const tile = page.getByTestId("add-device-tile");
      await tile.click();
      await page.getByRole("dialog").getByText("Select Device").click();
      await page.getByRole("dialog").getByText("42").first().waitFor();
      assert.equal(await page.getByTestId("render-fault").count(), 0);
      assert.deepEqual(errors, []);
    } finally {
      await page.close();
    }
  });
});
