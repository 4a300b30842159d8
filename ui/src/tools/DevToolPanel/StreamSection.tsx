import { StatusText } from "../shared/StatusText";
import { ToolButton, ToolSection } from "../shared/ToolSection";
import { StreamPill, type StreamState } from "./StreamPill";

export interface StreamSectionProps {
  state: StreamState | null;
  busy: boolean;
  isConnected: boolean;
  status: string;
  onSwitch: (target: StreamState) => void;
}

export function StreamSection({ state, busy, isConnected, status, onSwitch }: StreamSectionProps) {
  const blocked = busy || !isConnected;
  return (
    <ToolSection title="Raw Data Stream">
      <div className="flex flex-wrap items-center gap-2">
        <ToolButton onClick={() => onSwitch("enabled")} disabled={blocked || state === "enabled"}>
          Enable Raw Data Stream
        </ToolButton>
        <ToolButton onClick={() => onSwitch("disabled")} disabled={blocked || state === "disabled"}>
          Disable Raw Data Stream
        </ToolButton>
        {state && <StreamPill state={state} />}
      </div>
      <StatusText text={status} className="block" />
    </ToolSection>
  );
}
