// The packet's offset from the start of the session as HH:MM:SS:mmm (hours not capped).
export const NO_OFFSET = "N/A";

const HOUR_MS = 3_600_000;
const MINUTE_MS = 60_000;
const SECOND_MS = 1_000;

export function formatStartTimeOffset(milliseconds: number | null | undefined): string {
  if (typeof milliseconds !== "number" || !Number.isFinite(milliseconds) || milliseconds === 0) return NO_OFFSET;
  const pad = (n: number, width: number) => String(Math.trunc(n)).padStart(width, "0");
  const hours = milliseconds / HOUR_MS;
  const minutes = (milliseconds % HOUR_MS) / MINUTE_MS;
  const seconds = (milliseconds % MINUTE_MS) / SECOND_MS;
  const millis = milliseconds % SECOND_MS;
  return [pad(hours, 2), pad(minutes, 2), pad(seconds, 2), pad(millis, 3)].join(":");
}
