import { Cpu } from "lucide-react";
import { devicePanelSelectors } from "../../store/devicePanelSlice";
import { useAppSelector } from "../../store/hooks";

export function FirmwareBadge() {
  const version = useAppSelector(devicePanelSelectors.selectFirmwareVersion);
  if (typeof version !== "string" || version === "") return null;
  return (
    <span data-testid="firmware" className="inline-flex items-center gap-1 rounded-full bg-gray-100 px-2.5 py-0.5 text-xs font-medium text-gray-700">
      <Cpu size={12} aria-hidden />v{version}
    </span>
  );
}
