// The metric screen's contact rings and focus bar change every second: without a GPU a running
// CSS transition repaints the page every frame, so theirs run in five steps over 500 ms instead.
// Screenshots half way through a change, at three sizes, for review.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { distDir, useHarness } from "./harness.mjs";
import { attachedMetricScreen } from "./metricScreenKit.mjs";

const ref = useHarness();
const RESULTS = join(distDir, "..", "test-results", "metric-steps");
mkdirSync(RESULTS, { recursive: true });

const focus = (value) => ({ packetType: "p2", bluetoothTimestamp: "1", epochTimestamp: "2", focus: value });
const contact = (left, right) => ({ packetType: "sensorQuality", ch1RawEEG: left, ch2RawEEG: right });

/** What the fill and the left ring show, and every animation or transition running. */
const looks = (page) =>
  page.evaluate(() => {
    const fill = document.querySelector('[data-testid="focus-fill"]');
    const ring = document.querySelector('[data-testid="contact-left"] [data-testid="contact-ring"]');
    return {
      width: fill.getBoundingClientRect().width / fill.parentElement.getBoundingClientRect().width,
      fill: getComputedStyle(fill).backgroundColor,
      ring: getComputedStyle(ring).backgroundColor,
      border: getComputedStyle(ring).borderTopColor,
      running: document.getAnimations().map((a) => `${a.transitionProperty ?? a.animationName} on ${a.effect?.target?.dataset?.testid ?? a.effect?.target?.className}`),
    };
  });

describe("metric screen changes", () => {
  it("run no CSS transition and change in five steps over 500 ms", async () => {
    const t = await attachedMetricScreen(ref.harness);
    await t.emit("device-data-update", [contact(1, 1), focus(0.2)]);
    await t.page.clock.runFor(1000);
    const before = await looks(t.page);
    assert.ok(Math.abs(before.width - 0.2) < 0.01, `the fill is at 20 %: ${JSON.stringify(before)}`);
    // The record button's one change on attaching runs on real time; it is over by then.
    await t.page.waitForTimeout(400);

    await t.emit("device-data-update", [contact(5, 5), focus(0.7)]);
    const seen = [await looks(t.page)];
    for (let i = 0; i < 16; i++) {
      await t.page.clock.runFor(50);
      seen.push(await looks(t.page));
    }
    assert.deepEqual(
      seen.flatMap((s) => s.running),
      [],
      "a running transition repaints the page every frame",
    );
    // Samples every 50 ms from the screen's first look at the packets: a new look at each 100 ms step, the same one between.
    const widths = seen.map((s) => Math.round(s.width * 100));
    const first = widths.findIndex((w) => w !== 20) - 2;
    assert.ok(first >= 0 && first <= 3, `the change starts with the packets: ${widths}`);
    assert.deepEqual(widths.slice(first, first + 13), [20, 20, 30, 30, 40, 40, 50, 50, 60, 60, 70, 70, 70]);
    for (const key of ["fill", "ring", "border"]) {
      const values = seen.map((s) => s[key]);
      assert.equal(new Set(values).size, 6, `${key} takes the old, four in-between and the new colour: ${values.join(" | ")}`);
      assert.equal(values[0], before[key], `${key} starts from the old colour`);
    }
    assert.deepEqual(t.errors, []);

    for (const [width, height] of [[800, 600], [1024, 768], [1280, 800]]) {
      await t.page.setViewportSize({ width, height });
      await t.emit("device-data-update", [contact(width === 1024 ? 5 : 1, 2), focus(width === 1024 ? 0.9 : 0.3)]);
      await t.page.clock.runFor(1000);
      await t.emit("device-data-update", [contact(width === 1024 ? 1 : 5, 4), focus(width === 1024 ? 0.3 : 0.9)]);
      await t.page.clock.runFor(250);
      await t.page.getByTestId("contact-panel").scrollIntoViewIfNeeded();
      await t.page.screenshot({ path: join(RESULTS, `metric-half-way-${width}x${height}.png`) });
    }
    await t.page.close();
  });
});
