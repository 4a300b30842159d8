// Changes on screen that keep their own time (the decorations' steps, the
// recording time) wait for the next event delivery while events stream, so
// that they are drawn in the frame the delivery draws anyway. Without a GPU
// every frame costs the web process a repaint and the window a copy of the
// page's picture; drawn apart, these changes would double the frames.
//
// A part of the page that draws on a timer of its own soon (the metric
// screen's gathered events, a stepped transition's next step) says so with
// drawSoon() and calls drawing() when it draws: meanwhile such changes wait
// for that frame instead.
import { log } from "../log";

// Deliveries (or announced draws) closer together than this are a stream worth waiting for.
export const STREAM_GAP_MS = 700;
// A change waits no longer than this for a delivery (nor DRAW_GRACE_MS longer
// than an announced draw was due).
export const LONGEST_WAIT_MS = 400;

// A change that waits for an announced draw waits this much longer than the
// draw was due, in case its timer runs late.
export const DRAW_GRACE_MS = 50;

// The last delivery or announced draw.
let lastFrame = Number.NEGATIVE_INFINITY;
// A draw announced by drawSoon() is due before this time.
let drawDueBy = Number.NEGATIVE_INFINITY;
const waiting: (() => void)[] = [];
let fallback: ReturnType<typeof setTimeout> | undefined;
let fallbackAt = Number.NEGATIVE_INFINITY;

function runFallbackAt(at: number): void {
  if (fallback !== undefined) clearTimeout(fallback);
  fallbackAt = at;
  fallback = setTimeout(runWaiting, Math.max(0, at - Date.now()));
}

function runWaiting(): void {
  if (fallback !== undefined) clearTimeout(fallback);
  fallback = undefined;
  for (const work of waiting.splice(0)) {
    try {
      work();
    } catch (error) {
      log.error("[ipc] a change waiting for a delivery failed:", error);
    }
  }
}

/** Runs `work` now, or in the next frame drawn anyway: while deliveries or draws stream, or a draw is announced. */
export function inDeliveryFrame(work: () => void): void {
  const now = Date.now();
  if (now >= drawDueBy && now - lastFrame > STREAM_GAP_MS) {
    work();
    return;
  }
  waiting.push(work);
  if (fallback === undefined) runFallbackAt(Math.max(now + LONGEST_WAIT_MS, drawDueBy + DRAW_GRACE_MS));
}

/** The page will draw within `ms`, from a timer of its own, and call drawing() then. */
export function drawSoon(ms: number): void {
  drawDueBy = Math.max(drawDueBy, Date.now() + ms);
  if (fallback !== undefined && fallbackAt < drawDueBy + DRAW_GRACE_MS) runFallbackAt(drawDueBy + DRAW_GRACE_MS);
}

/** The page draws in this task: the waiting changes join its frame. */
export function drawing(): void {
  lastFrame = Date.now();
  if (waiting.length > 0) runWaiting();
}

/** The bridge calls this once a delivery's callbacks have run. */
export function deliveryDone(): void {
  lastFrame = Date.now();
  // A delivery whose callbacks announced a draw is drawn then.
  if (waiting.length > 0 && lastFrame >= drawDueBy) runWaiting();
}

/** Forgets the stream and the announced draws, for tests that start again from a quiet page. */
export function resetDeliveryFrames(): void {
  lastFrame = Number.NEGATIVE_INFINITY;
  drawDueBy = Number.NEGATIVE_INFINITY;
  runWaiting();
}
