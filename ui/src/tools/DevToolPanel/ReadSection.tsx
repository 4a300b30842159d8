import type { DiscoveredCharacteristic } from "../../types";
import { CharacteristicSelect } from "../shared/CharacteristicSelect";
import { StatusText } from "../shared/StatusText";
import { FieldLabel, ToolButton, ToolSection } from "../shared/ToolSection";

export interface ReadSectionProps {
  isConnected: boolean;
  characteristics: readonly DiscoveredCharacteristic[];
  value: string;
  onChange: (uuid: string) => void;
  placeholder?: string;
  reading: boolean;
  status: string;
  onRead: () => void;
}

export function ReadSection({ isConnected, characteristics, value, onChange, placeholder, reading, status, onRead }: ReadSectionProps) {
  return (
    <ToolSection title="Read">
      <FieldLabel>Read from characteristic</FieldLabel>
      <CharacteristicSelect characteristics={characteristics} value={value} onChange={onChange} placeholder={placeholder} />
      <div className="flex items-center gap-3">
        <ToolButton onClick={onRead} disabled={reading || !isConnected || !value}>
          {reading ? "Reading…" : "Read"}
        </ToolButton>
        <StatusText text={status} className="font-mono" />
      </div>
    </ToolSection>
  );
}
