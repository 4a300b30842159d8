// Reading and formatting the numbers of one packet for the tiles.
import type { PacketData } from "../../../types";

/** A packet's number at `key`; absent, null or not a number reads as 0. */
export function numberAt(data: PacketData | null | undefined, key: string): number {
  const value = data?.[key];
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

export function twoDecimals(value: number | null | undefined): string {
  return (typeof value === "number" && Number.isFinite(value) ? value : 0).toFixed(2);
}

/** Whether the packet holds the key itself, whatever its value. */
export function hasKey(data: PacketData, key: string): boolean {
  return Object.hasOwn(data, key);
}
