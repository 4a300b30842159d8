import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import "../../src/bridge/ipc";
import {
  DRAW_GRACE_MS,
  LONGEST_WAIT_MS,
  STREAM_GAP_MS,
  drawSoon,
  drawing,
  inDeliveryFrame,
  resetDeliveryFrames,
} from "../../src/bridge/deliveryFrame";
import { TRANSITION_STEP_MS, runSteps } from "../../src/hooks/useSteppedTransition";
import { DECORATION_STEP_MS, startDecorationClock } from "../../src/widgets/decorationClock";
import { log } from "../../src/log";

const deliver = () => window.__QUENZA_IPC__!.deliver([]);

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  resetDeliveryFrames();
  vi.useRealTimers();
  document.body.innerHTML = "";
});

describe("changes waiting for a delivery's frame", () => {
  it.each([
    // what happened before, how long ago, whether the change waits
    ["no delivery yet", 0, false],
    ["a delivery just now", 0, true],
    ["a delivery within the stream's gap", STREAM_GAP_MS, true],
    ["a delivery longer ago than the gap", STREAM_GAP_MS + 1, false],
  ])("after %s the change waits: %s", (_, ago, waits) => {
    if (_ !== "no delivery yet") deliver();
    vi.advanceTimersByTime(ago as number);
    const work = vi.fn();
    inDeliveryFrame(work);
    expect(work).toHaveBeenCalledTimes(waits ? 0 : 1);
  });

  it("run with the next delivery, in order, once each", () => {
    deliver();
    const order: string[] = [];
    inDeliveryFrame(() => order.push("first"));
    inDeliveryFrame(() => order.push("second"));
    vi.advanceTimersByTime(LONGEST_WAIT_MS - 1);
    expect(order).toEqual([]);
    deliver();
    expect(order).toEqual(["first", "second"]);
    deliver();
    vi.advanceTimersByTime(10 * LONGEST_WAIT_MS);
    expect(order).toEqual(["first", "second"]);
  });

  it("run on their own when no delivery comes, and a failing one does not stop the rest", () => {
    deliver();
    const later = vi.fn();
    const error = vi.spyOn(log, "error");
    inDeliveryFrame(() => {
      throw new Error("boom");
    });
    inDeliveryFrame(later);
    vi.advanceTimersByTime(LONGEST_WAIT_MS - 1);
    expect(later).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(later).toHaveBeenCalledTimes(1);
    expect(error).toHaveBeenCalledTimes(1);
    error.mockRestore();
  });
});

describe("while events stream", () => {
  it("the decorations step in the frame of the next delivery", () => {
    document.body.innerHTML = `<svg><path class="animate-brain-wave"></path></svg>`;
    const offset = () => document.querySelector<SVGElement>(".animate-brain-wave")!.style.getPropertyValue("--wave-offset");
    const stop = startDecorationClock();
    deliver();
    vi.advanceTimersByTime(DECORATION_STEP_MS);
    expect(offset()).toBe("");
    vi.advanceTimersByTime(100);
    deliver();
    expect(offset()).toBe("437.5");
    stop();
  });
});

describe("changes waiting for an announced draw", () => {
  it("wait on a quiet page, and are drawn in the task that draws", () => {
    const order: string[] = [];
    drawSoon(100);
    inDeliveryFrame(() => order.push("change"));
    vi.advanceTimersByTime(99);
    expect(order).toEqual([]);
    order.push("draw");
    drawing();
    expect(order).toEqual(["draw", "change"]);
    vi.advanceTimersByTime(10 * LONGEST_WAIT_MS);
    expect(order).toEqual(["draw", "change"]);
  });

  it("run on their own a little after the draw was due when it does not come", () => {
    drawSoon(LONGEST_WAIT_MS);
    const work = vi.fn();
    inDeliveryFrame(work);
    vi.advanceTimersByTime(LONGEST_WAIT_MS + DRAW_GRACE_MS - 1);
    expect(work).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(work).toHaveBeenCalledTimes(1);
  });

  it("are held past a delivery whose callbacks announce a draw, and run with that draw", () => {
    deliver();
    const work = vi.fn();
    inDeliveryFrame(work);
    window.__QUENZA_IPC__!.deliver([]);
    expect(work).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(STREAM_GAP_MS - 1);
    const later = vi.fn();
    inDeliveryFrame(later);
    drawSoon(100);
    deliver();
    expect(later).not.toHaveBeenCalled();
    vi.advanceTimersByTime(100);
    drawing();
    expect(later).toHaveBeenCalledTimes(1);
  });

  it("after an announced draw, like after a delivery, a change within the stream's gap waits for the next frame", () => {
    drawSoon(100);
    vi.advanceTimersByTime(100);
    drawing();
    vi.advanceTimersByTime(STREAM_GAP_MS);
    const work = vi.fn();
    inDeliveryFrame(work);
    expect(work).not.toHaveBeenCalled();
    deliver();
    expect(work).toHaveBeenCalledTimes(1);
  });

  it("a stepped transition's steps are such draws: a change made between them is drawn with the next", () => {
    const order: string[] = [];
    const cancel = runSteps((fraction) => order.push(`step ${fraction}`));
    vi.advanceTimersByTime(TRANSITION_STEP_MS / 2);
    inDeliveryFrame(() => order.push("change"));
    expect(order).toEqual([]);
    vi.advanceTimersByTime(TRANSITION_STEP_MS / 2);
    expect(order).toEqual(["step 0.2", "change"]);
    vi.advanceTimersByTime(4 * TRANSITION_STEP_MS + STREAM_GAP_MS + 1);
    // The stream's gap after the last step, a change is drawn at once again.
    inDeliveryFrame(() => order.push("after"));
    expect(order.slice(-2)).toEqual(["step 1", "after"]);
    cancel();
  });
});
