// Fixtures of the metric screen's tests: status lines, focus and contact packets, clock steps.
import { act } from "react";
import { vi } from "vitest";
import { settle } from "./helpers";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export const line = (content: string, type = "info") => ({ content, type, timestamp: "2026-03-01T10:00:00.000" });
export const focus = (value: number) => ({ packetType: "p2", bluetoothTimestamp: "1", epochTimestamp: "2", focus: value });
export const contact = (left: number, right?: number) => ({ packetType: "sensorQuality", ch1RawEEG: left, ...(right === undefined ? {} : { ch2RawEEG: right }) });

export const fakeClock = () => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });

/** Lets due answers and events arrive. */
export const flush = () => act(async () => settle(60));

/** Moves the fake clock on and lets what it set off arrive. */
export async function advance(ms: number): Promise<void> {
  await act(async () => {
    vi.advanceTimersByTime(ms);
    await settle(60);
  });
}
