import { Activity, ChartLine, Radio, type LucideIcon } from "lucide-react";
import type { ReactNode } from "react";
import { PROTOCOL, PROTOCOL_IMAGES, PROTOCOL_LABELS } from "../../constants";
import type { DeviceMode, SelectedDevice } from "../../store/devicePanelSlice";
import { StatusBadge } from "../../widgets/StatusBadge";
import { BatteryIndicator } from "./BatteryIndicator";
import { FirmwareBadge } from "./FirmwareBadge";

function Pill({ look, children }: { look: string; children: ReactNode }) {
  return <span className={`inline-flex h-6 items-center gap-1.5 rounded-full px-2.5 text-xs font-medium whitespace-nowrap ${look}`}>{children}</span>;
}

/** An attach option as "<name> <state>": coloured with a pulsing icon when on, grey when off. */
function FlagBadge({ name, on, onText, offText, look, Icon }: { name: string; on: boolean; onText: string; offText: string; look: string; Icon: LucideIcon }) {
  return on ? (
    <Pill look={look}>
      <Icon size={12} className="animate-pulse" aria-hidden />
      {name} {onText}
    </Pill>
  ) : (
    <Pill look="bg-gray-100 text-gray-600">
      {name} {offText}
    </Pill>
  );
}

export interface RawDataHeaderProps {
  device: SelectedDevice;
  status: string;
  storeEnableLsl: boolean;
  deviceMode: DeviceMode | null;
}

export function RawDataHeader({ device, status, storeEnableLsl, deviceMode }: RawDataHeaderProps) {
  const protocol = device.protocol ?? "";
  const lsl = device.enableLsl !== undefined ? device.enableLsl === true : storeEnableLsl;
  const interpolation = device.enableInterpolation === true;
  return (
    <header className="flex items-center gap-4">
      <div className="shrink-0 rounded-lg bg-blue-50 p-2">
        <img src={PROTOCOL_IMAGES[protocol] ?? PROTOCOL_IMAGES[PROTOCOL.TOLVAR]} alt={device.name ?? ""} className="h-14 w-20 object-contain" />
      </div>
      <div className="min-w-0 flex-1">
        <div className="flex flex-wrap items-center gap-3">
          <h2 className="truncate text-xl font-semibold text-gray-900">{device.name || "Select a device"}</h2>
          <BatteryIndicator />
          <FirmwareBadge />
        </div>
        <p className="mt-0.5 text-sm text-gray-500">{PROTOCOL_LABELS[protocol] ?? "Unknown protocol"}</p>
        <div data-testid="badges" className="mt-2 flex flex-wrap items-center gap-2">
          <StatusBadge status={status} />
          <FlagBadge name="LSL" on={lsl} onText="Streaming" offText="Disabled" look="bg-blue-100 text-blue-800" Icon={Radio} />
          <FlagBadge name="Interpolation" on={interpolation} onText="On" offText="Off" look="bg-green-100 text-green-800" Icon={ChartLine} />
          {deviceMode && (
            <Pill look={deviceMode === "raw" ? "bg-orange-100 text-orange-800" : "bg-indigo-100 text-indigo-800"}>
              <Activity size={12} aria-hidden />
              Mode: {deviceMode === "raw" ? "RAW" : "METRIC"}
            </Pill>
          )}
        </div>
      </div>
    </header>
  );
}
