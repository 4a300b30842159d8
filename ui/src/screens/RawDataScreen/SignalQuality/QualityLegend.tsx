// The five quality words with their colours, shown whether or not data streams.
import { devicePanelSelectors } from "../../../store/devicePanelSlice";
import { useAppSelector } from "../../../store/hooks";
import { qualityStyle } from "./qualityRules";
import { QUALITY } from "./qualityTables";

const LEGEND_ORDER = [QUALITY.BEST, QUALITY.GOOD, QUALITY.ACCEPTABLE, QUALITY.BAD, QUALITY.CHECKING];

export function QualityLegend() {
  const streaming = useAppSelector(devicePanelSelectors.selectDataIsBeingStreamed);
  return (
    <ul className="flex flex-col gap-3" data-legend>
      {LEGEND_ORDER.map((word) => {
        const style = qualityStyle(word, streaming, true);
        return (
          <li key={word} className="flex items-center gap-2 text-sm text-gray-700">
            <span className={`h-3 w-3 rounded-full ${style.sensorColor}`} aria-hidden />
            {style.label}
          </li>
        );
      })}
    </ul>
  );
}
