// Placeholder until the live panels are built: shows nothing.
import type { PacketData } from "../../../types";

export function LiveDataPanel(_props: { data?: PacketData | null }) {
  return null;
}
