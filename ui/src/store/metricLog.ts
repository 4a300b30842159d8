// The metric screen's diagnostic log: the newest entries only, with local times.

export const MAX_LOG_ENTRIES = 200;

export interface MetricLogEntry {
  /** Rises with every entry: a stable key for the row that shows it. */
  id: number;
  timestamp: string;
  type: string;
  message: string;
}

// "h23", not hour12: false, which some engines render as "24:05:00" after midnight.
const CLOCK = new Intl.DateTimeFormat("en-US", { hour: "2-digit", minute: "2-digit", second: "2-digit", hourCycle: "h23" });

/** Local time of day on the 24-hour clock, e.g. "14:03:07". */
export function logTime(at: Date): string {
  return CLOCK.format(at);
}

/** Bounded, oldest first; entries() hands out one copy per change, so a quiet log costs nothing to show. */
export class MetricLog {
  private items: MetricLogEntry[] = [];
  private copy: readonly MetricLogEntry[] = [];
  private changed = false;
  private nextId = 1;

  add(type: string, message: string, at: Date = new Date()): void {
    if (this.items.length >= MAX_LOG_ENTRIES) this.items.shift();
    this.items.push({ id: this.nextId++, timestamp: logTime(at), type, message });
    this.changed = true;
  }

  clear(): void {
    this.items = [];
    this.changed = true;
  }

  entries(): readonly MetricLogEntry[] {
    if (this.changed) {
      this.copy = this.items.slice();
      this.changed = false;
    }
    return this.copy;
  }
}
