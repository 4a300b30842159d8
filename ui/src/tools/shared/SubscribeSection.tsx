import type { DiscoveredCharacteristic } from "../../types";
import { CharacteristicSelect } from "./CharacteristicSelect";
import { TEXTS } from "./devToolTexts";
import { StatusText } from "./StatusText";
import { FieldLabel, ToolButton, ToolSection } from "./ToolSection";

export interface SubscribeSectionProps {
  title: string;
  isConnected: boolean;
  characteristics: readonly DiscoveredCharacteristic[];
  value: string;
  onChange: (uuid: string) => void;
  placeholder?: string;
  status: string;
  onSubscribe: (uuid: string) => void;
}

export function SubscribeSection({ title, isConnected, characteristics, value, onChange, placeholder, status, onSubscribe }: SubscribeSectionProps) {
  return (
    <ToolSection title={title}>
      <FieldLabel>Subscribe to characteristic</FieldLabel>
      <CharacteristicSelect characteristics={characteristics} value={value} onChange={onChange} placeholder={placeholder} />
      <div className="flex items-center gap-3">
        <ToolButton onClick={() => onSubscribe(value)} disabled={!isConnected || !value}>
          {TEXTS.subscribe}
        </ToolButton>
        <StatusText text={status} />
      </div>
    </ToolSection>
  );
}
