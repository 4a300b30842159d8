import { memo } from "react";
import type { DeviceLogEntry } from "../../types";
import { formatLogContent, formatLogTime } from "./logFormat";

const LOOKS: Record<string, { tag: string; row: string }> = {
  info: { tag: "text-blue-600", row: "bg-indigo-50" },
  warning: { tag: "text-yellow-600", row: "bg-amber-50" },
  error: { tag: "text-red-600", row: "bg-red-50" },
};
const OTHER = { tag: "text-gray-500", row: "bg-indigo-50" };

/** One entry on one line; memoised, since the list redraws only when entries change. */
export const SessionLogItem = memo(function SessionLogItem({ log }: { log: DeviceLogEntry }) {
  const look = (Object.hasOwn(LOOKS, log.type) && LOOKS[log.type]) || OTHER;
  return (
    <li data-testid="log-item" className={`truncate px-3 py-1.5 font-mono text-xs text-gray-800 ${look.row}`}>
      <span className="text-gray-500">{formatLogTime(log.timestamp)} </span>
      <span className={`font-semibold ${look.tag}`}>[{String(log.type ?? "").toUpperCase()}] </span>
      {formatLogContent(log.content)}
    </li>
  );
});
