import { memo, useEffect, useRef } from "react";
import type { MetricLogEntry } from "../../store/metricLog";

const TYPE_COLOURS: Record<string, string> = {
  info: "text-gray-300",
  warning: "text-amber-400",
  error: "text-red-400",
  success: "text-emerald-400",
};

export const logColour = (type: string) => (Object.hasOwn(TYPE_COLOURS, type) ? TYPE_COLOURS[type] : "text-gray-300");

export const LOG_NOTE =
  "The log shows every device event: channel open/close, GAIA commands (get_eeg_mode, enable_raw_mode…), raw notification bytes, and connection state changes. This tells you exactly which commands time out vs. succeed and what raw data the headset sends.";

// Entries never change once made, so a row is drawn once however often the log moves.
const LogLine = memo(function LogLine({ entry }: { entry: MetricLogEntry }) {
  return (
    <div data-testid="log-line" className="whitespace-pre-wrap break-words">
      <span className="text-gray-500">{entry.timestamp}</span> <span className={logColour(entry.type)}>{entry.message}</span>
    </div>
  );
});

export function DiagnosticLog({ entries, onClear }: { entries: readonly MetricLogEntry[]; onClear: () => void }) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    // Scrolls the box only: the screen around it stays where the user put it.
    const el = box.current;
    if (el && typeof el.scrollTo === "function") el.scrollTo({ top: el.scrollHeight, behavior: "smooth" });
  }, [entries]);
  return (
    <section data-testid="diagnostic-log" className="flex flex-col gap-2">
      <div className="flex items-center justify-between">
        <h3 className="text-base font-semibold text-gray-900">Diagnostic Log</h3>
        <button type="button" onClick={onClear} className="cursor-pointer rounded-md border border-gray-300 px-3 py-1 text-xs font-medium text-gray-700 hover:bg-gray-100">
          Clear
        </button>
      </div>
      <div ref={box} data-testid="log-box" className="h-72 overflow-y-auto rounded-lg bg-gray-900 p-3 font-mono text-xs">
        {entries.length === 0 ? <p className="text-gray-500">Waiting for events…</p> : entries.map((entry) => <LogLine key={entry.id} entry={entry} />)}
      </div>
      <p className="text-xs text-gray-500">{LOG_NOTE}</p>
    </section>
  );
}
