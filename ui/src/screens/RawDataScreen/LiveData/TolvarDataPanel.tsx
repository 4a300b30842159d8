import type { PacketData } from "../../../types";
import { ContactMicTiles } from "./ContactMicTiles";
import { MotionCards } from "./MotionCards";
import { OffsetRow } from "./OffsetRow";
import { numberAt } from "./packetValues";
import { EventMarkerTile, HeartRateTile, PacketLossTile } from "./PanelMetricTiles";

export function TolvarDataPanel({ data }: { data?: PacketData | null }) {
  if (!data) return null;
  return (
    <div data-panel="Tolvar" className="flex flex-col gap-3">
      <OffsetRow data={data}>
        <PacketLossTile />
      </OffsetRow>
      <MotionCards data={data} />
      <div className="grid grid-cols-3 items-start gap-3">
        <HeartRateTile />
        <EventMarkerTile marker={numberAt(data, "eventMarker")} />
        <ContactMicTiles ch1={numberAt(data, "contactMicrophoneCh1")} ch2={numberAt(data, "contactMicrophoneCh2")} />
      </div>
    </div>
  );
}
