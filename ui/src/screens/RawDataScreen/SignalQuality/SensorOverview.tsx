import type { QualityValues } from "./qualityRules";
import { SensorRing } from "./SensorRing";
import { SideQualityBadge } from "./SideQualityBadge";

const SIDES = ["LEFT", "RIGHT"] as const;

export function SensorOverview({ dataQuality }: { dataQuality?: QualityValues }) {
  return (
    <div className="flex flex-1 flex-col gap-4">
      <div>
        <h4 className="text-sm font-semibold text-gray-800">EEG signal quality</h4>
        <p className="text-sm text-gray-500">Adjust your headphones so sensors touch the skin around your ears and remain still.</p>
      </div>
      <div className="grid grid-cols-2 gap-4">
        {SIDES.map((side) => (
          <div key={side} className="flex flex-col items-center gap-4">
            <SensorRing label={side} dataQuality={dataQuality} />
            <SideQualityBadge dataQuality={dataQuality} side={side} />
          </div>
        ))}
      </div>
    </div>
  );
}
