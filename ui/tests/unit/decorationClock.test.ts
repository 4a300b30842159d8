import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DECORATION_STEP_MS, applyDecorationStep, startDecorationClock } from "../../src/widgets/decorationClock";

const decorated = () => {
  document.body.innerHTML = `
    <span class="animate-pulse"></span><span class="h-2 animate-pulse"></span>
    <svg><path class="animate-brain-wave"></path></svg>
    <span class="animate-dot-1"></span><span class="animate-dot-2"></span><span class="animate-dot-3"></span>`;
  const looks = () => ({
    pulse: [...document.querySelectorAll<HTMLElement>(".animate-pulse")].map((e) => e.style.getPropertyValue("--pulse-opacity")),
    wave: document.querySelector<SVGElement>(".animate-brain-wave")!.style.getPropertyValue("--wave-offset"),
    dots: [2, 3].map((n) => document.querySelector<HTMLElement>(`.animate-dot-${n}`)!.style.getPropertyValue("--dot-opacity")),
  });
  return looks;
};

describe("decoration clock", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    document.body.innerHTML = "";
  });

  it.each([
    // step, pulse opacity, line offset, dots 2 and 3
    [0, "1", "500", ["0", "0"]],
    [1, "0.75", "437.5", ["1", "0"]],
    [2, "0.5", "375", ["1", "1"]],
    [3, "0.75", "312.5", ["0", "0"]],
    [4, "1", "250", ["1", "0"]],
    [15, "0.75", "-437.5", ["0", "0"]],
    [16, "1", "500", ["1", "0"]],
  ])("step %i: pulse %s, line %s, dots %j", (step, pulse, wave, dots) => {
    const looks = decorated();
    expect(applyDecorationStep(document, step)).toBe(5);
    expect(looks()).toEqual({ pulse: [pulse, pulse], wave, dots });
  });

  it("steps every decoration together twice a second, only while the page is shown", () => {
    const looks = decorated();
    let hidden = false;
    vi.spyOn(document, "hidden", "get").mockImplementation(() => hidden);
    const stop = startDecorationClock();
    vi.advanceTimersByTime(DECORATION_STEP_MS - 1);
    expect(looks().wave).toBe("");
    vi.advanceTimersByTime(1);
    expect(looks()).toEqual({ pulse: ["0.75", "0.75"], wave: "437.5", dots: ["1", "0"] });

    hidden = true;
    vi.advanceTimersByTime(10 * DECORATION_STEP_MS);
    expect(looks().wave).toBe("437.5");
    hidden = false;
    vi.advanceTimersByTime(DECORATION_STEP_MS);
    expect(looks().wave).toBe("375");

    stop();
    vi.advanceTimersByTime(10 * DECORATION_STEP_MS);
    expect(looks().wave).toBe("375");
  });
});
