// The verdict of one side under the chosen strictness.
import { devicePanelSelectors } from "../../../store/devicePanelSlice";
import { useAppSelector } from "../../../store/hooks";
import { sideQuality, type QualityValues } from "./qualityRules";
import type { Side } from "./qualityTables";

export function SideQualityBadge({ dataQuality, side }: { dataQuality?: QualityValues; side: Side }) {
  const streaming = useAppSelector(devicePanelSelectors.selectDataIsBeingStreamed);
  const strictness = useAppSelector(devicePanelSelectors.selectQualityMode);
  const verdict = sideQuality(dataQuality, side, streaming, strictness);
  return (
    <span data-badge={side} className={`inline-flex items-center gap-2 rounded-full px-3 py-1 text-xs font-medium whitespace-nowrap ${verdict.badgeColors.bg} ${verdict.badgeColors.text}`}>
      <span className={`h-2 w-2 rounded-full ${verdict.badgeColors.dot}`} aria-hidden />
      General quality: {verdict.label}
    </span>
  );
}
