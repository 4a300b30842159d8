// The twelve raw EEG channels of a packet.
import type { PacketData } from "../../../types";
import { numberAt, twoDecimals } from "./packetValues";

export const EEG_CHANNELS = Array.from({ length: 12 }, (_, i) => i + 1);

export function EegChannelGrid({ data }: { data: PacketData }) {
  return (
    <div data-card="EEG Channels" className="rounded-lg border border-gray-200 bg-white px-4 py-3 shadow-sm">
      <div className="mb-2 text-sm font-medium text-gray-700">EEG Channels</div>
      <div className="grid grid-cols-4 gap-2">
        {EEG_CHANNELS.map((n) => (
          <div key={n} data-channel={n} className="rounded-md bg-gray-50 px-3 py-2">
            <div className="text-xs text-gray-500">Channel {n}</div>
            <div className="text-sm text-gray-900 tabular-nums">
              <span data-value className="font-semibold">
                {twoDecimals(numberAt(data, `ch${n}RawEEG`))}
              </span>{" "}
              <span className="text-gray-500">µV</span>
            </div>
          </div>
        ))}
      </div>
    </div>
  );
}
