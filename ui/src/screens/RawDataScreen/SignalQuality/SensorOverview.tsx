import type { QualityValues } from "./qualityRules";
import { SensorRing } from "./SensorRing";
import { SideQualityBadge } from "./SideQualityBadge";

const SIDES = ["LEFT", "RIGHT"] as const;

export function SensorOverview({ dataQuality }: { dataQuality?: QualityValues }) {
  return (
    <div className="flex min-w-0 flex-1 flex-col gap-4">
      <div>
        <h4 className="text-sm font-semibold text-gray-800">EEG signal quality</h4>
        <p className="text-sm text-gray-500">Adjust your headphones so sensors touch the skin around your ears and remain still.</p>
      </div>
      {/* Equal columns while both fit whole; else RIGHT goes under LEFT, never over it. */}
      <div className="flex flex-wrap justify-around gap-4">
        {SIDES.map((side) => (
          <div key={side} className="flex min-w-max flex-[1_1_0] flex-col items-center gap-4">
            <SensorRing label={side} dataQuality={dataQuality} />
            <SideQualityBadge dataQuality={dataQuality} side={side} />
          </div>
        ))}
      </div>
    </div>
  );
}
