// The page's start: the first frame already shows the saved devices, and the screens and dialogs
// the device list does not show load as scripts of their own once it is drawn.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { pauseClockAt, useHarness } from "./harness.mjs";
import { ID, listed, storage } from "./metricFixtures.mjs";

const ref = useHarness();
const T0 = new Date("2026-03-01T10:00:00Z");

/** The device list on a paused fake clock, noting what the root held when it was first drawn. */
async function open() {
  const requested = [];
  const opened = await ref.harness.openPage({ devices: [listed], appDataFiles: { "storage.json": storage() } }, "", async (page) => {
    page.on("request", (request) => requested.push(new URL(request.url()).pathname));
    await pauseClockAt(page, T0);
    await page.addInitScript(() => {
      new MutationObserver((_, observer) => {
        const root = document.getElementById("root");
        if (!root || root.childElementCount === 0) return;
        window.__firstRender = { cards: root.querySelectorAll('[data-testid="device-card"]').length };
        observer.disconnect();
      }).observe(document, { childList: true, subtree: true });
    });
  });
  /** The scripts requested so far, by name without their hashes. */
  const scripts = () => requested.filter((path) => path.endsWith(".js")).map((path) => path.replace(/^\/assets\/|-[\w-]{8}\.js$/g, ""));
  return { ...opened, scripts };
}

describe("page start", () => {
  it("draws the saved devices in its first frame", async () => {
    const { page, errors } = await open();
    await page.locator(`[data-testid="device-card"][data-device-id="${ID}"]`).waitFor();
    assert.deepEqual(await page.evaluate(() => window.__firstRender), { cards: 1 });
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("loads the other screens and dialogs after the device list, and opens them from there", async () => {
    const { page, errors, scripts } = await open();
    const card = page.locator(`[data-testid="device-card"][data-device-id="${ID}"]`);
    await card.waitFor();
    const first = scripts();
    assert.deepEqual(first, ["index"], "the page's own script first, alone");
    for (const part of ["MetricScreen", "RawDataScreen", "SettingsModal", "AddDeviceModal"]) {
      assert.ok(!first.includes(part), `${part} loads with the device list: ${first}`);
    }
    // The start-up's last steps answer on their own time; the clock then moves on from them.
    for (let i = 0; i < 50 && !scripts().includes("MetricScreen"); i++) await page.clock.runFor(100);
    const later = scripts();
    for (const part of ["MetricScreen", "RawDataScreen", "SettingsModal", "AddDeviceModal", "BluetoothPermissionModal"]) {
      assert.ok(later.includes(part), `${part} is not loaded after the device list: ${later}`);
    }
    await page.waitForFunction(() => window.__QUENZA_STORE__.getState().devicePanel.savedDevices[0]?.osStatus === "Connected");
    await card.hover();
    await card.getByRole("button", { name: "Metric Mode" }).click();
    await page.getByTestId("metric-screen").waitFor();
    assert.deepEqual(errors, []);
    await page.close();
  });
});
