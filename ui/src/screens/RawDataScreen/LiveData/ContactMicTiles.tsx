// The two contact microphone channels of a Tolvar headset, stacked.
import { AudioLines } from "lucide-react";
import { MetricTile } from "./MetricTile";
import { twoDecimals } from "./packetValues";

export function ContactMicTiles({ ch1 = 0, ch2 = 0 }: { ch1?: number; ch2?: number }) {
  return (
    <div className="flex flex-col gap-2">
      <MetricTile icon={AudioLines} label="Contact Mic 1" shortLabel="CM1" value={twoDecimals(ch1)} unit="µV" />
      <MetricTile icon={AudioLines} label="Contact Mic 2" shortLabel="CM2" value={twoDecimals(ch2)} unit="µV" />
    </div>
  );
}
