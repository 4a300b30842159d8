import type { PacketData } from "../../../types";
import { EegChannelGrid } from "./EegChannelGrid";

export function KR28DataPanel({ data }: { data?: PacketData | null }) {
  if (!data) return null;
  return (
    <div data-panel="KR28">
      <EegChannelGrid data={data} />
    </div>
  );
}
