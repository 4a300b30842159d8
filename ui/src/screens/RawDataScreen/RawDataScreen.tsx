// Placeholder until the raw data screen is built: names the attached device only.
import { devicePanelSelectors } from "../../store/devicePanelSlice";
import { useAppSelector } from "../../store/hooks";

export function RawDataScreen() {
  const device = useAppSelector(devicePanelSelectors.selectDeviceToLink);
  return (
    <section data-testid="raw-data-screen" className="text-gray-700">
      <h2 className="text-xl font-semibold">{device?.name}</h2>
      <p className="text-sm text-gray-500">The raw data screen is not built yet.</p>
    </section>
  );
}
