// The "Data quality" card: both ear rings with their verdicts, the legend and the strictness choice.
import { devicePanelSelectors, setQualityMode } from "../../../store/devicePanelSlice";
import { useAppDispatch, useAppSelector } from "../../../store/hooks";
import { Dropdown } from "../../../widgets/Dropdown";
import { QualityLegend } from "./QualityLegend";
import type { QualityValues } from "./qualityRules";
import { DEFAULT_STRICTNESS, STRICTNESS_OPTIONS } from "./qualityTables";
import { SensorOverview } from "./SensorOverview";

function OptionText({ label, desc }: { label: string; desc: string }) {
  return (
    <span className="flex min-w-0 flex-col text-left">
      <span className="truncate font-medium">{label}</span>
      <span className="truncate text-xs text-gray-500">{desc}</span>
    </span>
  );
}

export function SignalQualityOverview({ dataQuality }: { dataQuality?: QualityValues }) {
  const dispatch = useAppDispatch();
  const current = useAppSelector(devicePanelSelectors.selectQualityMode);
  const shown = STRICTNESS_OPTIONS.find((o) => o.key === current) ?? STRICTNESS_OPTIONS.find((o) => o.key === DEFAULT_STRICTNESS)!;
  return (
    <section data-card="Data quality" className="rounded-xl border border-gray-200 bg-white p-6 shadow-sm">
      <header className="mb-6 flex flex-wrap items-start justify-between gap-4">
        <div>
          <h3 className="text-lg font-semibold text-gray-900">Data quality</h3>
          <p className="text-sm text-gray-500">Summary of sensor quality</p>
        </div>
        <div className="w-60 shrink-0">
          <Dropdown
            title="Threshold Strictness"
            size="sm"
            variant="secondary"
            label={<OptionText label={shown.label} desc={shown.desc} />}
            items={STRICTNESS_OPTIONS.map((option) => ({
              label: <OptionText label={option.label} desc={option.desc} />,
              isRadio: true,
              checked: option.key === current,
              onClick: () => dispatch(setQualityMode(option.key)),
            }))}
          />
        </div>
      </header>
      {/* The legend stands beside the rings where the card has room for both, else under them:
          two ring columns (each as wide as its badge, about 200 px), the rule with its gaps and
          the legend (about 100 px) take about 35 rem. */}
      <div className="@container">
        <div className="flex flex-col gap-6 @[35rem]:flex-row">
          <SensorOverview dataQuality={dataQuality} />
          <div className="h-px self-stretch bg-gray-200 @[35rem]:h-auto @[35rem]:w-px" aria-hidden />
          <QualityLegend />
        </div>
      </div>
    </section>
  );
}
