// Without a GPU a running CSS transition repaints the page in every frame,
// about 60 times a second, and a timing of steps() does not change that: the
// web view still ticks every frame. Colours and widths that change every
// second (the metric screen's contact rings and focus bar) would keep their
// transitions running most of the time. These change over the same 500 ms in
// five steps instead, one repaint each; the page's other timed changes (the
// decorations, the recording time) are drawn in the same frames.
import { useLayoutEffect, useRef, type MutableRefObject } from "react";
import { drawSoon, drawing } from "../bridge/deliveryFrame";

export const TRANSITION_MS = 500;
export const TRANSITION_STEPS = 5;
export const TRANSITION_STEP_MS = TRANSITION_MS / TRANSITION_STEPS;

/** CSS property → value, e.g. { "background-color": themeColour("bg-red-400"), width: "40%" }. */
export type SteppedStyle = Readonly<Record<string, string>>;

/** The theme's colour of a colour utility class ("bg-red-400", "border-gray-200") as a CSS value. */
export function themeColour(className: string): string {
  return `var(--color-${className.replace(/^(bg|border|text)-/, "")})`;
}

const PERCENT = /^(-?\d+(?:\.\d+)?)%$/;

/** The value `fraction` (0..1) of the way from `from` to `to`. */
export function mixValue(from: string, to: string, fraction: number): string {
  if (fraction <= 0) return from;
  if (fraction >= 1 || from === to) return to;
  const [fromPercent, toPercent] = [PERCENT.exec(from), PERCENT.exec(to)];
  if (fromPercent && toPercent) {
    const value = Number(fromPercent[1]) + (Number(toPercent[1]) - Number(fromPercent[1])) * fraction;
    return `${Math.round(value * 100) / 100}%`;
  }
  // As a transition mixes colours: in Oklab.
  return `color-mix(in oklab, ${from} ${Math.round((1 - fraction) * 100)}%, ${to})`;
}

/**
 * Calls `step` with 1/steps, 2/steps … 1, one every `stepMs`; answers a
 * function that cancels the rest. Each step is announced as a draw
 * (deliveryFrame.ts), so that changes kept waiting are drawn with it.
 */
export function runSteps(step: (fraction: number) => void, steps = TRANSITION_STEPS, stepMs = TRANSITION_STEP_MS): () => void {
  let done = 0;
  drawSoon(stepMs);
  const timer = setInterval(() => {
    done += 1;
    if (done >= steps) clearInterval(timer);
    else drawSoon(stepMs);
    step(done / steps);
    drawing();
  }, stepMs);
  return () => clearInterval(timer);
}

/**
 * Keeps the element's inline `style` at `target`: the first values at once,
 * every later change in TRANSITION_STEPS steps over TRANSITION_MS, starting
 * from what is shown then (also half way through an earlier change).
 */
export function useSteppedTransition<T extends HTMLElement>(target: SteppedStyle): MutableRefObject<T | null> {
  const element = useRef<T | null>(null);
  const shown = useRef<Record<string, string> | null>(null);
  const key = JSON.stringify(target);
  useLayoutEffect(() => {
    const style = element.current?.style;
    if (!style) return;
    const write = (values: Record<string, string>) => {
      for (const [property, value] of Object.entries(values)) style.setProperty(property, value);
      shown.current = { ...shown.current, ...values };
    };
    const from = shown.current;
    if (!from) {
      write({ ...target });
      return;
    }
    const changing = Object.keys(target).filter((property) => from[property] !== target[property]);
    if (changing.length === 0) return;
    const start = Object.fromEntries(changing.map((property) => [property, from[property] ?? target[property]]));
    return runSteps((fraction) =>
      write(Object.fromEntries(changing.map((property) => [property, mixValue(start[property], target[property], fraction)]))),
    );
    // The target's text is its identity: a new object with the same values changes nothing.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  return element;
}

/**
 * The bounds that show a width `fraction` of the way from `from` to `to` per
 * cent on an element whose own width is already `to`: a rising width is held
 * back by max-width, a falling one held out by min-width; none once there.
 */
export function widthBounds(from: number, to: number, fraction: number): { maxWidth: string; minWidth: string } {
  if (fraction >= 1 || from === to) return { maxWidth: "", minWidth: "" };
  const shown = `${Math.round((from + (to - from) * fraction) * 100) / 100}%`;
  return to > from ? { maxWidth: shown, minWidth: "" } : { maxWidth: "", minWidth: shown };
}

/**
 * Steps a width given in per cent over TRANSITION_MS: the element's own width
 * (set by its component) is the new value at once, and its min-width or
 * max-width shows the steps between, starting from what is shown then.
 */
export function useSteppedWidth<T extends HTMLElement>(percent: number): MutableRefObject<T | null> {
  const element = useRef<T | null>(null);
  const shown = useRef<number | null>(null);
  useLayoutEffect(() => {
    const style = element.current?.style;
    const from = shown.current;
    shown.current = percent;
    if (!style || from === null || from === percent) return;
    const write = (fraction: number) => {
      const bounds = widthBounds(from, percent, fraction);
      style.maxWidth = bounds.maxWidth;
      style.minWidth = bounds.minWidth;
      shown.current = from + (percent - from) * fraction;
    };
    write(0);
    return runSteps(write);
  }, [percent]);
  return element;
}
