// A stop that the library answers false for, on both screens: one that ended the recording but
// lost rows shows the library's notice alone and the recording stopped; one refused because the
// recording had already ended still shows the screen's failure.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { useHarness } from "./harness.mjs";
import { attachedMetricScreen } from "./metricScreenKit.mjs";
import { streamingScreen } from "./rawDataKit.mjs";

const ref = useHarness();

const ROWS_LOST = "Stopped recording; rows that could not be written to the recording file: 12";
const NOT_RECORDING = "Device is not currently recording";

const SCREENS = [
  {
    name: "raw data",
    async open(harness) {
      const t = await streamingScreen(harness);
      await t.shell(() => window.__QUENZA_FAKE_SHELL__.modelEngineStatus());
      return { ...t, badge: () => t.screen.getByTestId("badges").locator("span").first().innerText() };
    },
    failure: "Failed to stop recording",
  },
  {
    name: "metric",
    async open(harness) {
      const t = await attachedMetricScreen(harness);
      return { ...t, badge: () => t.pills.locator("span").first().innerText() };
    },
    failure: "Stop recording failed: stop_recording returned false",
  },
];

const CASES = [
  { what: "ended the recording but lost rows", engine: "recording", notice: ROWS_LOST, failed: false },
  { what: "was refused, the recording having ended", engine: "connected", notice: NOT_RECORDING, failed: true },
];

/** The texts of the toasts on screen. */
const toastTexts = (page) => page.getByRole("alert").allInnerTexts();

describe("a stop answered false", () => {
  for (const screen of SCREENS) {
    for (const c of CASES) {
      it(`${screen.name} screen: a stop that ${c.what}`, async () => {
        const t = await screen.open(ref.harness);
        try {
          const id = await t.shell(() => window.__QUENZA_FAKE_SHELL__.state.devices[0].id);
          await t.shell(() => void (window.__QUENZA_FAKE_SHELL__.state.rowsLostAtStop = 12));
          // The diagnostic log shows the metric screen's own lines.
          await t.page.keyboard.press("Control+Shift+Alt+D");
          await t.page.getByRole("button", { name: "Start Recording" }).click();
          await t.page.getByRole("button", { name: "Stop Recording" }).waitFor();
          await t.shell(([id, status]) => window.__QUENZA_FAKE_SHELL__.setDeviceStatus(id, status), [id, c.engine]);
          await t.page.getByRole("button", { name: "Stop Recording" }).click();
          await t.page.getByText(c.notice).first().waitFor();
          await t.page.getByRole("button", { name: "Start Recording" }).waitFor();
          assert.match(await t.badge(), /^Attached/);
          // The next start is taken only once the stop's handling has ended, failure and all.
          await t.page.getByRole("button", { name: "Start Recording" }).click();
          await t.page.getByRole("button", { name: "Stop Recording" }).waitFor();
          assert.ok((await toastTexts(t.page)).some((s) => s.includes(c.notice)));
          const body = await t.page.locator("body").innerText();
          assert.equal(body.includes(screen.failure), c.failed, `"${screen.failure}" on the page: ${body}`);
          assert.equal((await t.calls("stop_recording")).length, 1);
          assert.equal((await t.calls("start_recording")).length, 2);
          assert.deepEqual(t.errors, []);
        } finally {
          await t.page.close();
        }
      });
    }
  }
});
