// One rule for the record buttons of both screens: a double click starts one recording.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { useHarness } from "./harness.mjs";
import { attachedMetricScreen } from "./metricScreenKit.mjs";
import { streamingScreen } from "./rawDataKit.mjs";

const ref = useHarness();

const SCREENS = [
  ["raw data", (harness) => streamingScreen(harness)],
  ["metric", (harness) => attachedMetricScreen(harness)],
];

describe("record button double click", () => {
  for (const [name, open] of SCREENS) {
    it(`${name} screen: a double click of 120 ms starts one recording and sends no stop`, async () => {
      const t = await open(ref.harness);
      try {
        await t.page.getByRole("button", { name: "Start Recording" }).dblclick({ delay: 120 });
        await t.page.getByRole("button", { name: "Stop Recording" }).waitFor();
        assert.equal((await t.calls("start_recording")).length, 1);
        assert.equal((await t.calls("stop_recording")).length, 0);
        assert.deepEqual(t.errors, []);
      } finally {
        await t.page.close();
      }
    });
  }
});
