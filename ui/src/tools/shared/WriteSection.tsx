import type { ReactNode } from "react";
import type { DiscoveredCharacteristic } from "../../types";
import { BytesField } from "./BytesField";
import { CharacteristicSelect } from "./CharacteristicSelect";
import type { CannedCommand } from "./devToolCommands";
import { TEXTS } from "./devToolTexts";
import { StatusText } from "./StatusText";
import { FieldLabel, ToolButton, ToolSection } from "./ToolSection";

export interface WriteSectionProps {
  isConnected: boolean;
  characteristics: readonly DiscoveredCharacteristic[];
  value: string;
  onChange: (uuid: string) => void;
  placeholder?: string;
  bytes: string;
  onBytes: (text: string) => void;
  commands: readonly CannedCommand[];
  sending: boolean;
  status: string;
  onSend: () => void;
  /** Below the Send row (the raw tool's response box). */
  children?: ReactNode;
}

export function WriteSection(props: WriteSectionProps) {
  const { isConnected, characteristics, value, onChange, placeholder, bytes, onBytes, commands, sending, status, onSend, children } = props;
  return (
    <ToolSection title="Write">
      <FieldLabel>Characteristic</FieldLabel>
      <CharacteristicSelect characteristics={characteristics} value={value} onChange={onChange} placeholder={placeholder} />
      <FieldLabel>Bytes (hex, space-separated)</FieldLabel>
      <BytesField value={bytes} onChange={onBytes} commands={commands} />
      <div className="flex items-center gap-3">
        <ToolButton onClick={onSend} disabled={sending || !isConnected || !value}>
          {sending ? TEXTS.sending : TEXTS.send}
        </ToolButton>
        <StatusText text={status} />
      </div>
      {children}
    </ToolSection>
  );
}
