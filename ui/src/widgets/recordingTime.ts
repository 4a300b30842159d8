import { useEffect, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { inDeliveryFrame } from "../bridge/deliveryFrame";

const two = (n: number) => String(n).padStart(2, "0");

export function formatRecordingTime(total: number): string {
  const days = Math.floor(total / 86400);
  const hours = Math.floor((total % 86400) / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const seconds = total % 60;
  if (days > 0) return `${days}d:${two(hours)}h:${two(minutes)}m:${two(seconds)}s`;
  if (hours > 0) return `${two(hours)}h:${two(minutes)}m:${two(seconds)}s`;
  if (minutes > 0) return `${two(minutes)}m:${two(seconds)}s`;
  return `${two(seconds)}s`;
}

/** Whole seconds since `active` became true for this user of the hook; 0 while it is false. */
export function useRecordingTimer(active: boolean): number {
  const [elapsed, setElapsed] = useState(0);
  const start = useRef<number | null>(null);
  useEffect(() => {
    if (!active) {
      start.current = null;
      setElapsed(0);
      return;
    }
    if (start.current === null) start.current = Date.now();
    const timer = setInterval(() => {
      // Counted when drawn, so that a wait for a delivery's frame shows no stale second;
      // rendered in that task, since a render scheduled after it would be a frame of its own.
      inDeliveryFrame(() => flushSync(() => setElapsed(Math.floor((Date.now() - (start.current ?? Date.now())) / 1000))));
    }, 1000);
    return () => clearInterval(timer);
  }, [active]);
  return elapsed;
}
