// Which saved devices may be attached, and in which order the cards stand.
import { PROTOCOL } from "../../constants";
import type { SavedDevice } from "../../types";

const isOsConnected = (device: Pick<SavedDevice, "osStatus">) => device.osStatus === "Connected";
const isTolvarFamily = (protocol: string | undefined) => protocol === PROTOCOL.TOLVAR || protocol === PROTOCOL.PEXA;

/** Tolvar and Pexa attach without being listed as connected, but only behind the flag. */
export function canAttach(tolvarFlag: boolean, device: Pick<SavedDevice, "protocol" | "osStatus">): boolean {
  if (tolvarFlag && isTolvarFamily(device.protocol)) return true;
  if (!tolvarFlag && device.protocol !== PROTOCOL.KR28) return false;
  return isOsConnected(device);
}

/** Whether the card offers its attach layer at all. */
export function showsAttachLayer(tolvarFlag: boolean, device: Pick<SavedDevice, "protocol" | "osStatus">): boolean {
  return isOsConnected(device) || (tolvarFlag && isTolvarFamily(device.protocol));
}

/** Metric mode attaches a KR28 over Bluetooth Low Energy; no other model has it. */
export function offersMetricMode(device: Pick<SavedDevice, "protocol">): boolean {
  return device.protocol === PROTOCOL.KR28;
}

/** Connected devices first, each group by name; equal names keep the saved order (the sort is stable). */
export function orderCards<T extends Pick<SavedDevice, "name" | "osStatus">>(devices: readonly T[]): T[] {
  return [...devices].sort((a, b) => {
    const group = Number(isOsConnected(b)) - Number(isOsConnected(a));
    return group !== 0 ? group : String(a.name ?? "").localeCompare(String(b.name ?? ""));
  });
}

export function cardKey(device: Pick<SavedDevice, "id" | "osStatus">): string {
  return `${device.id}-${device.osStatus || "unknown"}`;
}
