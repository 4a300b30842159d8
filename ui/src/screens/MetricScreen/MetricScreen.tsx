// Placeholder until the metric screen is built: names the attached device only.
import { devicePanelSelectors } from "../../store/devicePanelSlice";
import { useAppSelector } from "../../store/hooks";

export function MetricScreen() {
  const device = useAppSelector(devicePanelSelectors.selectDeviceToLink);
  return (
    <section data-testid="metric-screen" className="flex h-screen flex-col items-center justify-center text-gray-700">
      <h2 className="text-xl font-semibold">{device?.name}</h2>
      <p className="text-sm text-gray-500">The metric screen is not built yet.</p>
    </section>
  );
}
