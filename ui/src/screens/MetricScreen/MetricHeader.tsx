import type { ReactNode } from "react";
import { Activity, BarChart, Podcast } from "lucide-react";
import { PROTOCOL, PROTOCOL_IMAGES } from "../../constants";
import { StatusBadge } from "../../widgets/StatusBadge";

function Pill({ look, icon, children }: { look: string; icon?: ReactNode; children: ReactNode }) {
  return <span className={`inline-flex h-6 items-center gap-1.5 rounded-full px-2.5 text-xs font-medium whitespace-nowrap ${look}`}>{icon}{children}</span>;
}

export interface MetricHeaderProps {
  displayName: string;
  protocol: string | undefined;
  status: string;
  lslOn: boolean;
  interpolationOn: boolean;
}

export function MetricHeader({ displayName, protocol, status, lslOn, interpolationOn }: MetricHeaderProps) {
  const image = (protocol && PROTOCOL_IMAGES[protocol]) || PROTOCOL_IMAGES[PROTOCOL.TOLVAR];
  return (
    <header className="flex items-center gap-4">
      <div className="flex h-16 w-16 shrink-0 items-center justify-center rounded-lg bg-gray-100">
        <img src={image} alt={displayName} className="h-12 w-12 object-contain" />
      </div>
      <div className="min-w-0">
        <h2 className="truncate text-xl font-semibold text-gray-900">{displayName}</h2>
        <div data-testid="metric-pills" className="mt-1 flex flex-wrap items-center gap-2">
          <StatusBadge status={status} />
          {lslOn ? (
            <Pill look="bg-blue-100 text-blue-800" icon={<Podcast size={12} className="animate-pulse" />}>LSL Streaming</Pill>
          ) : (
            <Pill look="bg-gray-100 text-gray-600">LSL Disabled</Pill>
          )}
          {interpolationOn ? (
            <Pill look="bg-emerald-100 text-emerald-800" icon={<BarChart size={12} className="animate-pulse" />}>Interpolation On</Pill>
          ) : (
            <Pill look="bg-gray-100 text-gray-600">Interpolation Off</Pill>
          )}
          <Pill look="bg-indigo-100 text-indigo-800" icon={<Activity size={12} />}>Mode: METRIC</Pill>
        </div>
      </div>
    </header>
  );
}
