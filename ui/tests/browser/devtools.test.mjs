// The developer tools on the raw data and metric screens of the built page, opened with the hot key.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { distDir, requireBuild, startHarness } from "./harness.mjs";

const RESULTS = join(distDir, "..", "test-results");
const HOT_KEY = "Control+Shift+Alt+D";
const CHARS = [
  { uuid: "0000FE01-0000-1000-8000-00805F9B34FB", service: "0000FE00-0000-1000-8000-00805F9B34FB", props: "Write,WriteNoRsp" },
  { uuid: "0000FE02-0000-1000-8000-00805F9B34FB", service: "0000FE00-0000-1000-8000-00805F9B34FB", props: "Notify" },
];

const listed = { id: "K1", name: "KR28-A", status: "connected", protocol: "ProtocolKR28", connection_state: "", os_status: "Connected" };
const saved = {
  id: "K1",
  name: "KR28-A",
  status: "disconnected",
  protocol: "ProtocolKR28",
  osStatus: "Connected",
  connectionState: "disconnected",
  enableLsl: true,
  enableInterpolation: true,
  enableDcOffset: false,
  savePacketLossForAttachment: false,
  savePacketLossPerRecording: false,
  lslStreamName: "",
};
const storage = JSON.stringify({ config: { saveToPath: "/r", lastSelectedDevice: null, lastSelectedProtocol: null }, devices: [saved] });

let harness;
before(async () => {
  requireBuild();
  harness = await startHarness();
});
after(async () => {
  await harness?.close();
});

/** The page on the screen of `mode` for K1, which the library lists as connected. */
async function openScreen(mode, options = {}) {
  const { page, errors } = await harness.openPage({ devices: [listed], appDataFiles: { "storage.json": storage }, ...options });
  await page.waitForFunction(() => window.__QUENZA_STORE__.getState().devicePanel.savedDevices[0]?.osStatus === "Connected");
  const card = page.locator('[data-testid="device-card"][data-device-id="K1"]');
  await card.hover();
  await card.getByRole("button", { name: mode }).click();
  return { page, errors };
}

const tool = (page) => page.getByTestId("dev-tool");
const sectionOf = (page, title) => tool(page).locator(`section[aria-label="${title}"]`);
const statusOf = (page, title) => sectionOf(page, title).getByRole("status");

describe("metric screen developer tool", () => {
  it("is the screen's last element with the hot key; lists, writes and subscribes", async () => {
    const { page, errors } = await openScreen("Metric Mode", { characteristics: CHARS });
    const screen = page.getByTestId("metric-screen");
    await screen.waitFor();
    await page.keyboard.press(HOT_KEY);
    await tool(page).waitFor();
    assert.equal(await tool(page).evaluate((el) => el.nextElementSibling), null);
    await tool(page).getByRole("button", { name: /Dev Tool/ }).click();
    await tool(page).getByText("2 chars discovered").waitFor();
    await tool(page).getByRole("button", { name: "Send", exact: true }).click();
    await statusOf(page, "Write").getByText("✓ Sent 5 byte(s)").waitFor();
    const write = await page.evaluate(() => window.__QUENZA_FAKE_SHELL__.callsOf("ble_write_characteristic")[0].args);
    assert.deepEqual(write, { deviceId: "K1", charUuid: CHARS[0].uuid, bytes: [9, 0x9a, 3, 0x35, 0] });

    await page.evaluate(() => (window.__QUENZA_FAKE_SHELL__.state.bleSubscribeAnswer = false));
    await sectionOf(page, "Notify (ACKs / commands)").getByRole("button", { name: "Subscribe", exact: true }).click();
    await statusOf(page, "Notify (ACKs / commands)").getByText("✗ Subscribe failed").waitFor();
    await page.screenshot({ path: join(RESULTS, "devtools-metric.png"), fullPage: true });
    assert.deepEqual(errors, []);
    await page.close();
  });
});
