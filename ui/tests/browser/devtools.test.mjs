// The developer tools on the raw data and metric screens of the built page, opened with the hot key.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { distDir, requireBuild, startHarness } from "./harness.mjs";
import { savedKR28 } from "../kr28Records.mjs";

const RESULTS = join(distDir, "..", "test-results");
const HOT_KEY = "Control+Shift+Alt+D";
const CHARS = [
  { uuid: "0000FE01-0000-1000-8000-00805F9B34FB", service: "0000FE00-0000-1000-8000-00805F9B34FB", props: "Write,WriteNoRsp" },
  { uuid: "0000FE02-0000-1000-8000-00805F9B34FB", service: "0000FE00-0000-1000-8000-00805F9B34FB", props: "Notify" },
];

const listed = { id: "K1", name: "KR28-A", status: "connected", protocol: "ProtocolKR28", connection_state: "", os_status: "Connected" };
const saved = savedKR28({ id: "K1", name: "KR28-A", connectionState: "disconnected", enableInterpolation: true });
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

describe("raw data screen developer tool", () => {
  it("shows with the hot key between the data card and the signal overview, and works against the shell", async () => {
    const { page, errors } = await openScreen("Raw Mode");
    const screen = page.getByTestId("raw-data-screen");
    await screen.waitFor();
    assert.equal(await tool(page).count(), 0);
    await page.keyboard.press(HOT_KEY);
    await tool(page).waitFor();
    const order = await screen.evaluate((el) => {
      const tool = el.querySelector('[data-testid="dev-tool"]');
      const data = el.querySelector('[data-testid="data-card"]');
      const overview = [...el.querySelectorAll("h3")].find((h) => h.textContent === "EEG Signal Overview");
      const follows = (a, b) => Boolean(a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING);
      return [follows(data, tool), follows(tool, overview)];
    });
    assert.deepEqual(order, [true, true]);

    await tool(page).getByRole("button", { name: /Dev Tool/ }).click();
    assert.equal(await tool(page).getByRole("button", { name: "Refresh", exact: true }).getAttribute("title"), "Disable the stream first");
    await page.evaluate((chars) => {
      const shell = window.__QUENZA_FAKE_SHELL__;
      shell.state.characteristics = chars;
      shell.state.commandReplies = { [chars[0].uuid]: [10, 255] };
    }, CHARS);
    // Answered as the library answers it, success and no bytes: the stream is off and the list comes.
    await tool(page).getByRole("button", { name: "Disable Raw Data Stream", exact: true }).click();
    await statusOf(page, "Raw Data Stream").getByText("✓ disable_raw_mode").waitFor();
    await tool(page).getByText("2 chars").waitFor();
    assert.equal(await tool(page).getByRole("button", { name: "Refresh", exact: true }).isEnabled(), true);

    const canned = tool(page).getByLabel("Canned commands");
    const labels = await canned.locator("option").evaluateAll((os) => os.map((o) => o.textContent.replace(/\u00a0/g, " ")));
    assert.deepEqual(labels.slice(0, 3), ["cmds…", "start_session  (09 9A 03 35 00)", "stop_session   (09 9A 03 36 00)"]);
    await tool(page).getByLabel("Bytes").fill("  0x9a,, 03  ");
    assert.equal(await tool(page).getByTestId("bytes-preview").innerText(), "Parsed: 9A 03");
    await tool(page).getByRole("button", { name: "Send", exact: true }).click();
    await statusOf(page, "Write").getByText("✓ 2 byte(s) returned").waitFor();
    assert.equal(await tool(page).getByTestId("write-response").innerText(), "0A FF");
    const sent = await page.evaluate(() => window.__QUENZA_FAKE_SHELL__.callsOf("run_device_command").at(-1).args);
    assert.deepEqual(sent, { deviceId: "K1", command: CHARS[0].uuid, args: [0x9a, 3] });

    await page.evaluate(() => window.__QUENZA_FAKE_SHELL__.emit("device-data-update", { commandType: "get_clock", raw: [1, 2] }));
    await tool(page).getByTestId("response-log").getByText("01 02").waitFor();
    // Every new row scrolls the end of the log box into view.
    await page.evaluate(() => {
      for (let i = 0; i < 40; i++) window.__QUENZA_FAKE_SHELL__.emit("device-data-update", { commandType: `c${i}`, raw: [i] });
    });
    await page.waitForFunction(() => {
      const box = document.querySelector('[data-testid="response-log"]');
      return box.scrollHeight > box.clientHeight && box.scrollTop + box.clientHeight >= box.scrollHeight - 2;
    });
    await page.screenshot({ path: join(RESULTS, "devtools-raw.png"), fullPage: true });

    await page.keyboard.press(HOT_KEY);
    await tool(page).waitFor({ state: "detached" });
    // Only the store's own data subscription stays: the closed tool released its listener.
    assert.equal(await page.evaluate(() => window.__QUENZA_FAKE_SHELL__.listenerCount("device-data-update")), 1);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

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
    // As the browser draws them: the blanks before "(Tolvar)" survive, so the tags share a column.
    const drawn = await tool(page).getByLabel("Canned commands").locator("option").evaluateAll((os) => os.slice(-3).map((o) => o.text.indexOf("(Tolvar)")));
    assert.deepEqual(drawn, [23, 23, 23]);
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
