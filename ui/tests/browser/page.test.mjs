// The built page in Chromium with the fake shell in place of the native side.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { printBundleSizes, requireBuild, startHarness } from "./harness.mjs";

// After start-up: the default recordings folder is made and stored.
const STARTUP_BYTES =
  '{\n  "config": {\n    "saveToPath": "/home/tester/Desktop/Quenza/Recordings",\n    "lastSelectedDevice": null,\n    "lastSelectedProtocol": null\n  },\n  "devices": []\n}';

let harness;
const openPage = (options) => harness.openPage(options);

before(async () => {
  requireBuild();
  printBundleSizes();
  harness = await startHarness();
});

after(async () => {
  await harness?.close();
});

describe("the page in a browser", () => {
  it("renders into #root and creates storage.json with the default bytes and recordings folder", async () => {
    const { page, errors } = await openPage();
    await page.waitForFunction(() => window.__QUENZA_FAKE_SHELL__.appDataFile("storage.json")?.includes("Recordings"));
    assert.equal(await page.evaluate(() => window.__QUENZA_FAKE_SHELL__.appDataFile("storage.json")), STARTUP_BYTES);
    assert.match(await page.locator("#root").innerText(), /Add New Device/);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("loads the saved devices into the store", async () => {
    const saved = JSON.stringify({ config: { saveToPath: "/r", lastSelectedDevice: null, lastSelectedProtocol: null }, devices: [{ id: "AA:BB", name: "KR28-7" }] }, null, 2);
    const { page } = await openPage({ appDataFiles: { "storage.json": saved } });
    await page.waitForFunction(() => window.__QUENZA_STORE__.getState().devicePanel.savedDevices.length === 1);
    assert.equal(await page.evaluate(() => window.__QUENZA_STORE__.getState().devicePanel.savedDevices[0].name), "KR28-7");
    await page.close();
  });

  it("a pushed notification lands in the store as a toast and a log entry", async () => {
    const { page } = await openPage();
    await page.waitForFunction(() => window.__QUENZA_FAKE_SHELL__.listenerCount("notifications") === 1);
    const delivered = await page.evaluate(() =>
      window.__QUENZA_FAKE_SHELL__.emit("notifications", { type: "error", message: "Unexpected error, please try again", timestampMs: 12 }),
    );
    assert.equal(delivered, 1);
    const state = await page.evaluate(() => window.__QUENZA_STORE__.getState());
    assert.deepEqual(
      state.toasts.map((t) => [t.type, t.message]),
      [["danger", "Unexpected error, please try again"]],
    );
    assert.match(state.toasts[0].id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.deepEqual(
      state.devicePanel.deviceLogs.map((e) => [e.type, e.content]),
      [["error", "Unexpected error, please try again"]],
    );
    await page.close();
  });

  it("the fixed pictures are served under their names", async () => {
    const { page } = await openPage();
    const names = [
      "/assets/kr28-headset-Dmj4NZKj.png",
      "/assets/tolvar-headset-1dxvqu0b.png",
      "/assets/pexa-headset-ZN8-w_F7.png",
      "/assets/veltrana-icon-BTAjpiyN.png",
      "/assets/brand-logo-BUM7Z-Lf.svg",
    ];
    const sizes = await page.evaluate(async (list) => {
      const out = [];
      for (const src of list) {
        const img = new Image();
        img.src = src;
        await img.decode();
        out.push([img.naturalWidth, img.naturalHeight]);
      }
      return out;
    }, names);
    assert.deepEqual(sizes, [[618, 404], [3840, 2160], [730, 720], [310, 335], [159, 63]]);
    await page.close();
  });

  it("plug-in keys outside the permission list are refused in the page", async () => {
    const { page } = await openPage();
    const refused = await page.evaluate(() =>
      window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({ cmd: "plugin:window|set_title", args: {} })).then(
        () => "answered",
        (e) => e.message,
      ),
    );
    assert.equal(refused, "Command plugin:window|set_title not allowed by ACL");
    await page.close();
  });
});
