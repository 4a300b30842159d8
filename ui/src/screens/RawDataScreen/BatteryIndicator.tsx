import { devicePanelSelectors } from "../../store/devicePanelSlice";
import { useAppSelector } from "../../store/hooks";

/** The shown level: whole, within 0..100; none for a value that is not a finite number. */
export function batteryPercent(level: unknown): number | null {
  if (typeof level !== "number" || !Number.isFinite(level)) return null;
  return Math.min(100, Math.max(0, Math.round(level)));
}

export function batteryFill(percent: number): string {
  if (percent > 75) return "bg-green-500";
  if (percent > 20) return "bg-yellow-400";
  return "bg-red-500";
}

export function BatteryIndicator() {
  const deviceId = useAppSelector((s) => s.devicePanel.selectedDevice?.id);
  const percent = batteryPercent(useAppSelector(devicePanelSelectors.selectBatteryLevel));
  if (!deviceId || percent === null) return null;
  return (
    <span data-testid="battery" className="flex items-center" title="Battery">
      <span className="relative h-5 w-11 overflow-hidden rounded-sm border-2 border-gray-400 bg-white">
        <span data-testid="battery-fill" className={`absolute inset-y-0 left-0 ${batteryFill(percent)}`} style={{ width: `${percent}%` }} />
        <span className="relative flex h-full items-center justify-center text-[10px] font-semibold text-gray-900">{percent}%</span>
      </span>
      <span className="h-2 w-1 rounded-r-sm bg-gray-400" aria-hidden />
    </span>
  );
}
