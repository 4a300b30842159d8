// One labelled value with an optional unit and status dot.
import type { LucideIcon } from "lucide-react";
import { ResponsiveLabel } from "./ResponsiveLabel";

export interface MetricTileProps {
  icon: LucideIcon;
  label: string;
  shortLabel?: string;
  value: string | number;
  unit?: string;
  indicatorColor?: string;
}

export function MetricTile({ icon: Icon, label, shortLabel, value, unit, indicatorColor }: MetricTileProps) {
  return (
    <div data-tile={label} className="flex items-center justify-between gap-3 rounded-lg border border-gray-200 bg-white px-4 py-3 shadow-sm">
      <div className="flex min-w-0 items-center gap-2 text-sm font-medium text-gray-700">
        <Icon size={18} className="shrink-0 text-gray-500" aria-hidden />
        {/* Wraps on narrow tiles rather than cutting the label. */}
        <span className="min-w-0 break-words">
          <ResponsiveLabel full={label} short={shortLabel} />
        </span>
      </div>
      <div className="flex shrink-0 items-center gap-2">
        {indicatorColor && <span data-dot className="h-2.5 w-2.5 rounded-full" style={{ backgroundColor: indicatorColor }} aria-hidden />}
        <span data-value className="text-lg font-semibold text-gray-900 tabular-nums">
          {value}
        </span>
        {unit && <span className="text-sm text-gray-500">{unit}</span>}
      </div>
    </div>
  );
}
