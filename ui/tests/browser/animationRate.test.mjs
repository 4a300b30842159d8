// Endless decorations on the streaming raw data screen: without a GPU every
// change on screen repaints the page, so none runs as an animation (which
// would draw every frame) and all change together, a few times a second.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { requireBuild, startHarness } from "./harness.mjs";
import { streamingScreen } from "./rawDataKit.mjs";

const MOST_CHANGES_PER_SECOND = 2;

let harness;
before(async () => {
  requireBuild();
  harness = await startHarness();
});
after(async () => {
  await harness?.close();
});

/** Every running endless animation as [name, updates per second]; Infinity for one that is not stepped. */
const endlessAnimations = (page) =>
  page.evaluate(() => {
    const css = document.getAnimations().filter((a) => a.effect.getTiming().iterations === Infinity);
    const smil = [...document.querySelectorAll("animate, animateTransform, animateMotion")];
    return [
      ...css.map((a) => {
        // The timing function applies to each stretch between two keyframes.
        const stretches = a.effect.getKeyframes().slice(0, -1);
        const updates = stretches.reduce((sum, { easing }) => sum + Number(/^steps\((\d+)/.exec(easing)?.[1] ?? Infinity), 0);
        return [a.animationName, updates / (a.effect.getTiming().duration / 1000)];
      }),
      ...smil.map((e) => [`svg ${e.getAttribute("attributeName")}`, Infinity]),
    ];
  });

/** What the decorations draw now: the brain-activity line's offset and each pulsing element's opacity. */
const decorationLooks = (page) =>
  page.evaluate(() => ({
    wave: [...document.querySelectorAll(".animate-brain-wave")].map((e) => getComputedStyle(e).strokeDashoffset),
    pulse: [...document.querySelectorAll(".animate-pulse")].map((e) => getComputedStyle(e).opacity),
  }));

describe("endless decorations", () => {
  it("run as no animation and change together at most twice a second on the streaming raw data screen", async () => {
    const t = await streamingScreen(harness);
    assert.deepEqual(await endlessAnimations(t.page), [], "an endless animation repaints the page every frame");

    const seconds = 4;
    const looks = [await decorationLooks(t.page)];
    for (let i = 0; i < seconds * 10; i++) {
      if (i % 3 === 0) await t.stream(1, 10); // data keeps flowing, so the line stays animated
      await t.page.clock.runFor(100);
      looks.push(await decorationLooks(t.page));
    }
    assert.ok(looks[0].wave.length === 1, `the brain-activity line runs: ${JSON.stringify(looks[0])}`);
    assert.ok(looks[0].pulse.length >= 2, `the LSL and interpolation badges pulse: ${JSON.stringify(looks[0])}`);
    const changes = looks.slice(1).filter((look, i) => JSON.stringify(look) !== JSON.stringify(looks[i])).length;
    assert.ok(changes <= MOST_CHANGES_PER_SECOND * seconds, `the decorations changed ${changes} times in ${seconds} s`);
    // Each still moves: the line's offset and every badge's opacity take several values.
    assert.ok(new Set(looks.map((look) => look.wave[0])).size >= 4, `the line stands still: ${looks.map((l) => l.wave[0])}`);
    for (let i = 0; i < looks[0].pulse.length; i++) {
      assert.ok(new Set(looks.map((look) => look.pulse[i])).size >= 3, `badge ${i} does not pulse: ${looks.map((l) => l.pulse[i])}`);
    }
    assert.deepEqual(t.errors, []);
    await t.page.close();
  });
});
