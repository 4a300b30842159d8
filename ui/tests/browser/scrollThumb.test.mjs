// The data screens' own scroll thumb, in place of the engine's overlay
// scrollbar (whose fade-out repaints the screen every frame without a GPU):
// shown while the pointer moves or the screen scrolls, gone a second later,
// and it can be dragged.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { requireBuild, startHarness } from "./harness.mjs";
import { streamingScreen } from "./rawDataKit.mjs";

let harness;
before(async () => {
  requireBuild();
  harness = await startHarness();
});
after(async () => {
  await harness?.close();
});

const geometry = (page) =>
  page.evaluate(() => {
    const area = document.querySelector("[data-testid=scroll-area]");
    const thumb = document.querySelector("[data-testid=scroll-thumb]");
    const box = thumb.getBoundingClientRect();
    return {
      shown: getComputedStyle(thumb).display !== "none",
      top: box.top,
      height: box.height,
      right: box.right,
      areaRight: area.getBoundingClientRect().right,
      areaHeight: area.clientHeight,
      scrollTop: area.scrollTop,
      scrollMax: area.scrollHeight - area.clientHeight,
      nativeBar: getComputedStyle(area).scrollbarWidth,
    };
  });

describe("scroll thumb of the raw data screen", () => {
  it("shows on a pointer move, follows the scroll, is dragged, and goes a second after the last move", async () => {
    const t = await streamingScreen(harness);
    await t.page.setViewportSize({ width: 800, height: 600 });
    let at = await geometry(t.page);
    assert.equal(at.nativeBar, "none");
    assert.equal(at.shown, false, "no thumb before the pointer moves");
    assert.ok(at.scrollMax > 0, "the screen overflows at 800 x 600");

    await t.page.mouse.move(400, 300);
    await t.page.mouse.move(420, 310);
    at = await geometry(t.page);
    assert.equal(at.shown, true);
    assert.ok(at.areaRight - at.right <= 4 && at.top <= 1, `at the top right: ${JSON.stringify(at)}`);
    assert.ok(at.height >= 24 && at.height < at.areaHeight, `its length shows the part in view: ${JSON.stringify(at)}`);

    await t.page.clock.runFor(900);
    assert.equal((await geometry(t.page)).shown, true, "still shown within the second");
    await t.page.clock.runFor(200);
    assert.equal((await geometry(t.page)).shown, false, "gone a second after the last move");

    await t.page.evaluate(() => (document.querySelector("[data-testid=scroll-area]").scrollTop = 1e6));
    await t.page.waitForFunction(() => getComputedStyle(document.querySelector("[data-testid=scroll-thumb]")).display !== "none");
    at = await geometry(t.page);
    assert.ok(Math.abs(at.top + at.height - at.areaHeight) <= 1, `at the bottom once scrolled to the end: ${JSON.stringify(at)}`);

    // Dragged half way up: the screen scrolls back about half way.
    const x = at.right - 3;
    await t.page.mouse.move(x, at.top + at.height / 2);
    await t.page.mouse.down();
    await t.page.mouse.move(x, at.top + at.height / 2 - (at.areaHeight - at.height) / 2, { steps: 4 });
    await t.page.mouse.up();
    at = await geometry(t.page);
    assert.ok(Math.abs(at.scrollTop - at.scrollMax / 2) <= at.scrollMax * 0.05, `scrolled to ${at.scrollTop} of ${at.scrollMax}`);
    assert.deepEqual(t.errors, []);
    await t.page.close();
  });
});
