import { memo } from "react";
import { TriangleAlert } from "lucide-react";
import type { PacketData } from "../../types";
import { FocusBar } from "./FocusBar";
import { isLive, type MetricStatus } from "../../store/metricStatus";

export type DataView = "attaching" | "detached" | "focus" | "noPackets" | "waiting" | "none";

/** What the Data box shows: the first row that holds. */
export function dataView(status: MetricStatus, hasFocus: boolean, packetCount: number): DataView {
  if (status === "connecting") return "attaching";
  if (status === "idle") return "detached";
  if (hasFocus) return "focus";
  if (isLive(status)) return packetCount === 0 ? "noPackets" : "waiting";
  return "none";
}

// Redrawn only for a new focus packet, not for each new count.
const Focus = memo(FocusBar);

const PulsingDot = () => <span className="h-2.5 w-2.5 animate-pulse rounded-full bg-amber-400" aria-hidden />;

export function DataBox({ status, latestP2Data, packetCount }: { status: MetricStatus; latestP2Data: PacketData | null; packetCount: number }) {
  const view = dataView(status, latestP2Data !== null, packetCount);
  return (
    <section data-testid="data-box" className="rounded-lg border border-gray-200 p-4">
      <div className="mb-3 flex items-center justify-between">
        <h3 className="text-base font-semibold text-gray-900">Data</h3>
        {packetCount > 0 && <span data-testid="packet-count" className="text-sm text-gray-500 tabular-nums">{`${packetCount.toLocaleString()} packets`}</span>}
      </div>
      {view === "attaching" && (
        <div className="flex items-center gap-2 text-sm text-gray-700">
          <PulsingDot />
          Attaching — sending initialization commands…
        </div>
      )}
      {view === "detached" && <p className="text-sm text-gray-500">Detached — will attempt attachment automatically</p>}
      {view === "focus" && <Focus data={latestP2Data} />}
      {view === "noPackets" && (
        <div className="flex items-center gap-2 text-sm text-gray-700">
          <TriangleAlert size={16} className="text-amber-500" aria-hidden />0 packets received — check the diagnostic log below
        </div>
      )}
      {view === "waiting" && (
        <div className="flex items-center gap-2 text-sm text-gray-700">
          <PulsingDot />
          Waiting for data stream…
        </div>
      )}
    </section>
  );
}
