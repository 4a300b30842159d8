// One clock steps every endless decoration (pulsing badges and dots, the
// brain-activity line, the loading dots) together, twice a second. Without a
// GPU each change on screen costs the web process a repaint and the window a
// copy of the page's picture, so decorations change in one frame per step,
// not each in frames of its own, and never while the page is hidden. While
// events stream, a step waits for the frame of the next delivery.
//
// The elements keep their classes ("animate-pulse", "animate-brain-wave",
// "animate-dot-2", "animate-dot-3"); the clock writes each one's step as a CSS
// variable that index.css turns into its opacity or offset, so an element
// whose class goes away keeps no stale look.

import { inDeliveryFrame } from "../bridge/deliveryFrame";

export const DECORATION_STEP_MS = 500;

/** Per class: the steps of one period and the value each step gives its CSS variable. */
const DECORATIONS: { className: string; variable: string; value: (step: number) => string }[] = [
  // 2 s: full, three quarters, half, three quarters.
  { className: "animate-pulse", variable: "--pulse-opacity", value: (step) => String(1 - 0.25 * Math.min(step % 4, 4 - (step % 4))) },
  // 8 s: the dash moves across the 1000-unit pattern in 16 steps.
  { className: "animate-brain-wave", variable: "--wave-offset", value: (step) => String(500 - (step % 16) * 62.5) },
  // 1.5 s: one, two, then three dots (the first always shows).
  { className: "animate-dot-2", variable: "--dot-opacity", value: (step) => (step % 3 >= 1 ? "1" : "0") },
  { className: "animate-dot-3", variable: "--dot-opacity", value: (step) => (step % 3 >= 2 ? "1" : "0") },
];

/** Writes step `step` into every decorated element of `root`; answers how many it wrote. */
export function applyDecorationStep(root: Document, step: number): number {
  let written = 0;
  for (const { className, variable, value } of DECORATIONS) {
    const elements = root.getElementsByClassName(className);
    if (elements.length === 0) continue;
    const text = value(step);
    for (const element of elements) {
      const style = (element as HTMLElement | SVGElement).style;
      if (style.getPropertyValue(variable) !== text) style.setProperty(variable, text);
      written += 1;
    }
  }
  return written;
}

/** Starts the page's one clock; answers a function that stops it. */
export function startDecorationClock(root: Document = document): () => void {
  let step = 0;
  const timer = setInterval(() => {
    if (root.hidden) return;
    step += 1;
    const now = step;
    inDeliveryFrame(() => applyDecorationStep(root, now));
  }, DECORATION_STEP_MS);
  return () => clearInterval(timer);
}
