import { useEffect, useRef } from "react";
import { TEXTS } from "../shared/devToolTexts";
import { ToolButton, ToolSection } from "../shared/ToolSection";
import type { DevToolLogEntry } from "./devToolLog";

const SOURCE_COLOURS: Record<string, string> = {
  stream: "text-amber-400",
  write: "text-orange-400",
  read: "text-teal-400",
};

export interface ResponseLogProps {
  log: readonly DevToolLogEntry[];
  isConnected: boolean;
  /** Rows about this characteristic stand out. */
  notifyCharacteristic: string;
  onClear: () => void;
}

export function ResponseLog({ log, isConnected, notifyCharacteristic, onClear }: ResponseLogProps) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = box.current;
    el?.scrollTo?.({ top: el.scrollHeight, behavior: "smooth" });
  }, [log]);
  return (
    <ToolSection title="Response Log" actions={log.length > 0 && <ToolButton onClick={onClear}>Clear</ToolButton>}>
      <div ref={box} data-testid="response-log" className="max-h-48 overflow-y-auto rounded bg-gray-900 p-2 font-mono text-xs">
        {log.length === 0 ? (
          <p className="text-gray-400">{isConnected ? "No responses yet." : TEXTS.connectFirst}</p>
        ) : (
          log.map((entry) => (
            <div key={entry.id} className={`flex gap-2 ${entry.charId === notifyCharacteristic ? "text-orange-200" : "text-gray-200"}`}>
              <span className="shrink-0 text-gray-500">{entry.time}</span>
              <span className={`shrink-0 ${SOURCE_COLOURS[entry.source] ?? "text-blue-400"}`}>[{entry.source}]</span>
              <span className="max-w-32 shrink-0 truncate" title={entry.charId}>
                {entry.charId}
              </span>
              <span className="min-w-0 break-all">{entry.raw}</span>
            </div>
          ))
        )}
      </div>
    </ToolSection>
  );
}
