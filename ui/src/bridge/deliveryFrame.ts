// Changes on screen that keep their own time (the decorations' steps, the
// recording time) wait for the next event delivery while events stream, so
// that they are drawn in the frame the delivery draws anyway. Without a GPU
// every frame costs the web process a repaint and the window a copy of the
// page's picture; drawn apart, these changes would double the frames.
import { log } from "../log";

// Deliveries closer together than this are a stream worth waiting for.
export const STREAM_GAP_MS = 700;
// A change waits no longer than this for a delivery.
export const LONGEST_WAIT_MS = 400;

let lastDelivery = Number.NEGATIVE_INFINITY;
const waiting: (() => void)[] = [];
let fallback: ReturnType<typeof setTimeout> | undefined;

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

/** Runs `work` now, or with the next delivery while deliveries stream. */
export function inDeliveryFrame(work: () => void): void {
  if (Date.now() - lastDelivery > STREAM_GAP_MS) {
    work();
    return;
  }
  waiting.push(work);
  fallback ??= setTimeout(runWaiting, LONGEST_WAIT_MS);
}

/** The bridge calls this once a delivery's callbacks have run. */
export function deliveryDone(): void {
  lastDelivery = Date.now();
  if (waiting.length > 0) runWaiting();
}

/** Forgets the stream, for tests that start again from a quiet page. */
export function resetDeliveryFrames(): void {
  lastDelivery = Number.NEGATIVE_INFINITY;
  runWaiting();
}
