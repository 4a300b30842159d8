// The first row of the Tolvar and Pexa panels: the offset tile over two thirds, then what follows it.
import type { ReactNode } from "react";
import type { PacketData } from "../../../types";
import { formatStartTimeOffset } from "./formatStartTimeOffset";
import { numberAt } from "./packetValues";
import { StartTimeOffsetTile } from "./StartTimeOffsetTile";

export function OffsetRow({ data, children }: { data: PacketData; children?: ReactNode }) {
  return (
    <div className="grid grid-cols-3 gap-3">
      <div className="col-span-2">
        <StartTimeOffsetTile timestamp={formatStartTimeOffset(numberAt(data, "timestampOffset"))} />
      </div>
      {children}
    </div>
  );
}
