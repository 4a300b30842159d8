// How one session log entry reads: its local time and its content.

/** Underscores and dashes become blanks; every word that starts with a letter or digit is capitalised. */
export function formatLogContent(content: string | null | undefined): string {
  if (!content) return "";
  return content
    .replace(/[_-]/g, " ")
    .replace(/[A-Za-z0-9]\S*/g, (word) => word[0].toUpperCase() + word.slice(1).toLowerCase())
    .trim();
}

// One formatter for the page's life: building one per entry costs more than the formatting.
// "h12" (1 to 12) rather than hour12 alone, which some locales take as 0 to 11.
const LOCAL_TIME = new Intl.DateTimeFormat(undefined, { hour: "2-digit", minute: "2-digit", hourCycle: "h12" });

/**
 * Hour and minute in local time on the 12-hour clock with the locale's day-period mark; the
 * library's zone-less texts are local times already.
 */
export function formatLogTime(timestamp: string): string {
  const at = new Date(timestamp);
  return Number.isNaN(at.getTime()) ? "" : LOCAL_TIME.format(at);
}
