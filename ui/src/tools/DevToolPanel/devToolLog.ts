// Rows of the raw tool's response log.
import { newId } from "../../ids";
import { formatHexBytes } from "../shared/hexBytes";

export type LogSource = "stream" | "write" | "read" | "async";

export interface DevToolLogEntry {
  id: string;
  charId: string;
  raw: string;
  source: LogSource;
  time: string;
}

export const LOG_LIMIT = 100;

/** Local wall-clock time, 24-hour, two digits each ("14:03:07" in most locales). */
export function logTime(date: Date = new Date()): string {
  // hourCycle rather than hour12: false, which some engines render as "24:05:00" after midnight.
  return date.toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit", second: "2-digit", hourCycle: "h23" });
}

export function appendLogEntry(log: readonly DevToolLogEntry[], charId: string, raw: string, source: LogSource): DevToolLogEntry[] {
  return [...log.slice(-(LOG_LIMIT - 1)), { id: newId(), charId, raw, source, time: logTime() }];
}

function isByteList(value: unknown): value is number[] {
  return Array.isArray(value) && value.every((b) => typeof b === "number" && Number.isFinite(b));
}

/**
 * The row an event of "device-data-update" makes: only command replies, those
 * naming a command type. Packet batches (arrays of packets) name none.
 */
export function asyncReply(payload: unknown): { charId: string; raw: string } | null {
  if (payload === null || typeof payload !== "object" || Array.isArray(payload)) return null;
  const record = payload as Record<string, unknown>;
  const type = record.commandType ?? record.command_type;
  if (type === undefined || type === null || type === "") return null;
  return { charId: String(type), raw: isByteList(record.raw) ? formatHexBytes(record.raw) : JSON.stringify(payload) };
}
