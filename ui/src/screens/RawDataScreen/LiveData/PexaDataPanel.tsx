import type { PacketData } from "../../../types";
import { EegChannelGrid } from "./EegChannelGrid";
import { MotionCards } from "./MotionCards";
import { OffsetRow } from "./OffsetRow";
import { numberAt } from "./packetValues";
import { EventMarkerTile } from "./PanelMetricTiles";

export function PexaDataPanel({ data }: { data?: PacketData | null }) {
  if (!data) return null;
  return (
    <div data-panel="Pexa" className="flex flex-col gap-3">
      <OffsetRow data={data} />
      <MotionCards data={data} />
      <div className="grid grid-cols-3 gap-3">
        <EventMarkerTile marker={numberAt(data, "eventMarker")} />
      </div>
      <EegChannelGrid data={data} />
    </div>
  );
}
