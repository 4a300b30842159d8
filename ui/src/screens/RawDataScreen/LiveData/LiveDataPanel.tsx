// The newest packet in the layout of the headset model: the selected protocol, else the packet's keys.
import type { ComponentType } from "react";
import { PROTOCOL } from "../../../constants";
import { devicePanelSelectors } from "../../../store/devicePanelSlice";
import { useAppSelector } from "../../../store/hooks";
import type { PacketData } from "../../../types";
import { detectProtocolFromData } from "./detectProtocolFromData";
import { KR28DataPanel } from "./KR28DataPanel";
import { PexaDataPanel } from "./PexaDataPanel";
import { TolvarDataPanel } from "./TolvarDataPanel";
import { log } from "../../../log";

type PanelComponent = ComponentType<{ data?: PacketData | null }>;

export const PROTOCOL_PANELS: Record<string, PanelComponent> = {
  [PROTOCOL.TOLVAR]: TolvarDataPanel,
  [PROTOCOL.KR28]: KR28DataPanel,
  [PROTOCOL.PEXA]: PexaDataPanel,
};

export function LiveDataPanel({ data }: { data?: PacketData | null }) {
  const selectedProtocol = useAppSelector(devicePanelSelectors.selectSelectedProtocol);
  if (!data) return null;
  const protocol = selectedProtocol || detectProtocolFromData(data);
  const Panel = Object.hasOwn(PROTOCOL_PANELS, protocol) ? PROTOCOL_PANELS[protocol] : null;
  if (!Panel) {
    log.warn("No session data component found for protocol: " + protocol);
    return <p className="py-6 text-center text-sm text-gray-500">Unsupported protocol data</p>;
  }
  return <Panel data={data} />;
}
