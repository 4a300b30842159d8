// The packet loss, heart rate and event marker tiles of the Tolvar and Pexa panels.
import { Flag, HeartPulse, SquareStack } from "lucide-react";
import { devicePanelSelectors } from "../../../store/devicePanelSlice";
import { useAppSelector } from "../../../store/hooks";
import { MetricTile } from "./MetricTile";

export const INDICATOR = {
  GREY: "#9CA3AF",
  GREEN: "#10B981",
  AMBER: "#F59E0B",
  RED: "#EF4444",
} as const;

const NO_VALUE = "--";

/** Dot colour for a packet loss percentage; grey while there is no figure. */
export function packetLossColor(percent: number | null): string {
  if (percent === null) return INDICATOR.GREY;
  if (percent > 10) return INDICATOR.RED;
  if (percent > 5) return INDICATOR.AMBER;
  return INDICATOR.GREEN;
}

export function PacketLossTile() {
  const stored = useAppSelector(devicePanelSelectors.selectPacketLoss);
  const percent = typeof stored === "number" && Number.isFinite(stored) ? stored : null;
  return (
    <MetricTile
      icon={SquareStack}
      label="Packet Loss"
      shortLabel="Packet Loss"
      value={percent === null ? NO_VALUE : `${percent.toFixed(1)}%`}
      indicatorColor={packetLossColor(percent)}
    />
  );
}

/** No packet carries a usable heart rate yet, so the tile keeps its placeholder. */
export function HeartRateTile() {
  return <MetricTile icon={HeartPulse} label="Heart Rate" shortLabel="HR" value={NO_VALUE} unit="BPM" />;
}

export function EventMarkerTile({ marker }: { marker: number }) {
  return (
    <MetricTile
      icon={Flag}
      label="Event Marker"
      shortLabel="Event"
      value={marker}
      indicatorColor={marker !== 0 ? INDICATOR.GREEN : INDICATOR.RED}
    />
  );
}
