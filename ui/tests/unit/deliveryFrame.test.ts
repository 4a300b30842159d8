import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import "../../src/bridge/ipc";
import { LONGEST_WAIT_MS, STREAM_GAP_MS, inDeliveryFrame, resetDeliveryFrames } from "../../src/bridge/deliveryFrame";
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
