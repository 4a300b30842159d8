// Tells a packet's headset model by the keys only that model's packets carry.
import { PROTOCOL } from "../../../constants";
import type { PacketData, ProtocolName } from "../../../types";
import { hasKey } from "./packetValues";

export function detectProtocolFromData(data: PacketData): ProtocolName {
  if (hasKey(data, "featureStatus")) return PROTOCOL.KR28;
  if (hasKey(data, "contactMicrophoneCh1")) return PROTOCOL.TOLVAR;
  if (hasKey(data, "accelerometerX") && hasKey(data, "ch12RawEEG")) return PROTOCOL.PEXA;
  return PROTOCOL.TOLVAR;
}
