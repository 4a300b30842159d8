import type { ReactNode } from "react";
import type { DiscoveredCharacteristic } from "../../types";
import { CharacteristicTable } from "./CharacteristicTable";
import { TEXTS } from "./devToolTexts";
import { ToolButton, ToolSection } from "./ToolSection";

export interface DiscoveredSectionProps {
  characteristics: readonly DiscoveredCharacteristic[];
  fetching: boolean;
  canRefresh: boolean;
  onRefresh: () => void;
  /** Tooltip of the Refresh button. */
  refreshTitle?: string;
  /** Beside the Refresh button. */
  note?: ReactNode;
  emptyText: string;
}

export function DiscoveredSection({ characteristics, fetching, canRefresh, onRefresh, refreshTitle, note, emptyText }: DiscoveredSectionProps) {
  return (
    <ToolSection
      title="Discovered Characteristics"
      actions={
        <span className="flex items-center gap-2">
          <ToolButton onClick={onRefresh} disabled={fetching || !canRefresh} title={refreshTitle}>
            {fetching ? TEXTS.fetching : TEXTS.refresh}
          </ToolButton>
          {note}
        </span>
      }
    >
      <CharacteristicTable characteristics={characteristics} emptyText={emptyText} />
    </ToolSection>
  );
}
