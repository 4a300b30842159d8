import { useState } from "react";
import type { CannedCommand } from "./devToolCommands";
import { TEXTS } from "./devToolTexts";
import { bytesPreviewText } from "./hexBytes";

export interface BytesFieldProps {
  value: string;
  onChange: (text: string) => void;
  commands: readonly CannedCommand[];
}

// The canned drop-down's values are list positions: labels may repeat a value.
const PROMPT = "";

/** Browsers collapse blanks in option text; no-break spaces keep the labels' columns. */
export function shownLabel(label: string): string {
  return label.replace(/ /g, "\u00a0");
}

/** The hex text field with its canned commands and the parsed preview. */
export function BytesField({ value, onChange, commands }: BytesFieldProps) {
  const [chosen, setChosen] = useState(PROMPT);
  return (
    <div className="space-y-1">
      <div className="flex gap-2">
        <input
          type="text"
          aria-label="Bytes"
          value={value}
          placeholder={TEXTS.bytesPlaceholder}
          onChange={(event) => onChange(event.target.value)}
          className="min-w-0 flex-1 rounded border border-gray-300 bg-white p-1.5 font-mono text-xs"
        />
        <select
          aria-label="Canned commands"
          value={chosen}
          onChange={(event) => {
            setChosen(event.target.value);
            onChange(commands[Number(event.target.value)]?.value ?? "");
          }}
          className="w-44 rounded border border-gray-300 bg-white p-1.5 font-mono text-xs"
        >
          <option value={PROMPT} disabled>
            {TEXTS.cmdsPrompt}
          </option>
          {commands.map((command, index) => (
            <option key={index} value={String(index)}>
              {shownLabel(command.label)}
            </option>
          ))}
        </select>
      </div>
      <p data-testid="bytes-preview" className="font-mono text-xs whitespace-pre text-gray-500">
        {bytesPreviewText(value)}
      </p>
    </div>
  );
}
