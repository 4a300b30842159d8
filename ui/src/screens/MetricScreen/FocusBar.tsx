import { useCallback } from "react";
import { themeColour, useSteppedTransition, useSteppedWidth } from "../../hooks/useSteppedTransition";
import type { PacketData } from "../../types";

/** The packet's focus clamped to 0..1, as a whole percentage (0 when absent or not finite). */
export function focusPercent(data: PacketData | null | undefined): number {
  const focus = data?.focus;
  const value = typeof focus === "number" && Number.isFinite(focus) ? Math.min(1, Math.max(0, focus)) : 0;
  return Math.round(value * 100);
}

/** The fill colour of a rounded value. */
export function focusColour(percent: number): string {
  if (percent >= 65) return "bg-emerald-500";
  if (percent >= 40) return "bg-amber-400";
  return "bg-red-400";
}

export function FocusBar({ data }: { data: PacketData | null }) {
  const percent = focusPercent(data);
  const colour = focusColour(percent);
  // Width and colour change over 500 ms in steps (useSteppedTransition says why);
  // the fill's own width is the value at once.
  const fillColour = useSteppedTransition<HTMLDivElement>({ "background-color": themeColour(colour) });
  const fillWidth = useSteppedWidth<HTMLDivElement>(percent);
  const fill = useCallback((element: HTMLDivElement | null) => {
    fillColour.current = element;
    fillWidth.current = element;
  }, [fillColour, fillWidth]);
  return (
    <div data-testid="focus-bar" className="flex flex-col gap-2">
      <div className="flex items-baseline gap-2">
        <span data-testid="focus-value" className="text-5xl font-bold text-indigo-600 tabular-nums">
          {percent}
        </span>
        <span className="text-sm text-gray-400">/ 100</span>
      </div>
      <div className="h-3 w-full overflow-hidden rounded-full bg-gray-200">
        <div ref={fill} data-testid="focus-fill" className={`h-3 rounded-full ${colour}`} style={{ width: `${percent}%` }} />
      </div>
      <span className="text-xs text-gray-500">Focus</span>
    </div>
  );
}
