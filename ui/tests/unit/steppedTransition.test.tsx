import { act, createElement } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mixValue, runSteps, themeColour, useSteppedTransition, useSteppedWidth, widthBounds, type SteppedStyle } from "../../src/hooks/useSteppedTransition";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe("mixValue", () => {
  it.each([
    ["40%", "90%", 0.2, "50%"],
    ["40%", "90%", 0.8, "80%"],
    ["65%", "64%", 0.4, "64.6%"],
    ["40%", "90%", 0, "40%"],
    ["40%", "90%", 1, "90%"],
    ["var(--color-red-50)", "var(--color-blue-50)", 0.2, "color-mix(in oklab, var(--color-red-50) 80%, var(--color-blue-50))"],
    ["var(--color-red-50)", "var(--color-blue-50)", 0.6, "color-mix(in oklab, var(--color-red-50) 40%, var(--color-blue-50))"],
    ["var(--color-red-50)", "var(--color-blue-50)", 1, "var(--color-blue-50)"],
  ])("%s → %s at %s is %s", (from, to, fraction, mixed) => {
    expect(mixValue(from, to, fraction)).toBe(mixed);
  });

  it.each([
    ["bg-emerald-500", "var(--color-emerald-500)"],
    ["border-gray-200", "var(--color-gray-200)"],
    ["text-blue-600", "var(--color-blue-600)"],
  ])("themeColour(%s) is %s", (className, value) => {
    expect(themeColour(className)).toBe(value);
  });
});

describe("widthBounds", () => {
  it.each([
    [40, 90, 0.2, { maxWidth: "50%", minWidth: "" }],
    [90, 40, 0.2, { maxWidth: "", minWidth: "80%" }],
    [90, 0, 0.6, { maxWidth: "", minWidth: "36%" }],
    [40, 90, 1, { maxWidth: "", minWidth: "" }],
    [40, 40, 0.4, { maxWidth: "", minWidth: "" }],
  ])("%s%% → %s%% at %s", (from, to, fraction, bounds) => {
    expect(widthBounds(from, to, fraction)).toEqual(bounds);
  });
});

describe("stepped timing", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("runs five steps, one every 100 ms, then nothing", () => {
    const seen: [number, number][] = [];
    const start = Date.now();
    runSteps((fraction) => seen.push([Date.now() - start, fraction]));
    vi.advanceTimersByTime(99);
    expect(seen).toEqual([]);
    vi.advanceTimersByTime(2000);
    expect(seen).toEqual([
      [100, 0.2],
      [200, 0.4],
      [300, 0.6],
      [400, 0.8],
      [500, 1],
    ]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("stops when cancelled", () => {
    const seen: number[] = [];
    const cancel = runSteps((fraction) => seen.push(fraction));
    vi.advanceTimersByTime(250);
    cancel();
    vi.advanceTimersByTime(1000);
    expect(seen).toEqual([0.2, 0.4]);
  });
});

describe("useSteppedTransition", () => {
  let root: Root;
  let container: HTMLDivElement;
  const Box = ({ target }: { target: SteppedStyle }) => createElement("div", { ref: useSteppedTransition<HTMLDivElement>(target), "data-testid": "box" });
  const box = () => container.querySelector<HTMLElement>('[data-testid="box"]')!;
  const shown = () => ({ width: box().style.width, colour: box().style.getPropertyValue("--colour") });
  const show = (width: string, colour: string) => act(() => root.render(createElement(Box, { target: { width, "--colour": colour } })));
  // What the box shows after each 100 ms.
  const stepsSeen = (count: number) =>
    Array.from({ length: count }, () => {
      act(() => vi.advanceTimersByTime(100));
      return shown();
    });

  beforeEach(() => {
    vi.useFakeTimers();
    container = document.createElement("div");
    document.body.appendChild(container);
    root = createRoot(container);
  });
  afterEach(() => {
    act(() => root.unmount());
    container.remove();
    vi.useRealTimers();
  });

  it("shows the first values at once and every change in five steps over 500 ms", () => {
    show("40%", "red");
    expect(shown()).toEqual({ width: "40%", colour: "red" });
    show("90%", "blue");
    expect(shown()).toEqual({ width: "40%", colour: "red" });
    act(() => vi.advanceTimersByTime(99));
    expect(shown()).toEqual({ width: "40%", colour: "red" });
    expect(stepsSeen(6).map((s) => s.width)).toEqual(["50%", "60%", "70%", "80%", "90%", "90%"]);
    expect(box().style.getPropertyValue("--colour")).toBe("blue");
    expect(vi.getTimerCount()).toBe(0);
  });

  it("steps only what changed, and nothing for the same values again", () => {
    show("40%", "red");
    show("40%", "blue");
    expect(stepsSeen(1)).toEqual([{ width: "40%", colour: "color-mix(in oklab, red 80%, blue)" }]);
    act(() => vi.advanceTimersByTime(400));
    show("40%", "blue");
    expect(vi.getTimerCount()).toBe(0);
  });

  it("starts a change half way through another from what is shown", () => {
    show("0%", "red");
    show("100%", "red");
    act(() => vi.advanceTimersByTime(200));
    expect(shown().width).toBe("40%");
    show("0%", "red");
    expect(stepsSeen(5).map((s) => s.width)).toEqual(["32%", "24%", "16%", "8%", "0%"]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("leaves no timer behind when the element goes away mid-change", () => {
    show("0%", "red");
    show("100%", "red");
    act(() => vi.advanceTimersByTime(200));
    act(() => root.render(createElement("p")));
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("useSteppedWidth", () => {
  let root: Root;
  let container: HTMLDivElement;
  const Bar = ({ percent }: { percent: number }) =>
    createElement("div", { ref: useSteppedWidth<HTMLDivElement>(percent), "data-testid": "bar", style: { width: `${percent}%` } });
  const bar = () => container.querySelector<HTMLElement>('[data-testid="bar"]')!;
  const show = (percent: number) => act(() => root.render(createElement(Bar, { percent })));
  const bounds = () => [bar().style.width, bar().style.maxWidth, bar().style.minWidth];

  beforeEach(() => {
    vi.useFakeTimers();
    container = document.createElement("div");
    document.body.appendChild(container);
    root = createRoot(container);
  });
  afterEach(() => {
    act(() => root.unmount());
    container.remove();
    vi.useRealTimers();
  });

  it("keeps its own width at the value and shows the steps from the old one through its bounds", () => {
    show(40);
    expect(bounds()).toEqual(["40%", "", ""]);
    show(90);
    expect(bounds()).toEqual(["90%", "40%", ""]);
    const seen = Array.from({ length: 5 }, () => {
      act(() => vi.advanceTimersByTime(100));
      return bounds();
    });
    expect(seen).toEqual([
      ["90%", "50%", ""],
      ["90%", "60%", ""],
      ["90%", "70%", ""],
      ["90%", "80%", ""],
      ["90%", "", ""],
    ]);
    act(() => vi.advanceTimersByTime(200));
    show(65);
    act(() => vi.advanceTimersByTime(100));
    expect(bounds()).toEqual(["65%", "", "85%"]);
    act(() => vi.advanceTimersByTime(200));
    show(100);
    expect(bounds()).toEqual(["100%", "75%", ""]);
    act(() => vi.advanceTimersByTime(500));
    expect(bounds()).toEqual(["100%", "", ""]);
    expect(vi.getTimerCount()).toBe(0);
  });
});
