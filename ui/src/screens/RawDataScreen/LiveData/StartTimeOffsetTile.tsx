// How far into the session the shown packet lies.
import { Clock } from "lucide-react";

export function StartTimeOffsetTile({ timestamp }: { timestamp: string }) {
  return (
    <div data-tile="Start-Time Offset" className="flex items-center justify-between gap-3 rounded-lg border border-gray-200 bg-white px-4 py-3 shadow-sm">
      <div className="flex min-w-0 items-center gap-2 text-sm font-medium text-gray-700">
        <Clock size={18} className="shrink-0 text-gray-500" aria-hidden />
        {/* Wraps on narrow tiles rather than cutting the label. */}
        <span className="min-w-0 break-words">
          Start-Time Offset<span className="text-gray-400"> (HR:MIN:SEC:miliSECS)</span>
        </span>
      </div>
      <span data-value className="shrink-0 text-lg font-semibold text-gray-900 tabular-nums">
        {timestamp}
      </span>
    </div>
  );
}
