// Endless animations on the streaming raw data screen: without a GPU every
// animation frame repaints the page, so each one steps a few times a second.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { requireBuild, startHarness } from "./harness.mjs";
import { streamingScreen } from "./rawDataKit.mjs";

const MOST_UPDATES_PER_SECOND = 12;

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

describe("endless animations", () => {
  it("step at most 12 times a second on the streaming raw data screen", async () => {
    const t = await streamingScreen(harness);
    const running = await endlessAnimations(t.page);
    const names = running.map(([name]) => name);
    assert.ok(names.includes("brain-wave"), `the brain-activity line runs: ${names}`);
    assert.ok(names.includes("pulse"), `the LSL and interpolation badges pulse: ${names}`);
    for (const [name, rate] of running) assert.ok(rate <= MOST_UPDATES_PER_SECOND, `${name} updates ${rate} times a second`);
    assert.deepEqual(t.errors, []);
    await t.page.close();
  });
});
