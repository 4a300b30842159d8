// From the library's quality words to the looks of a pill and the verdict of a side.
import { DEFAULT_STRICTNESS, QUALITY, QUALITY_STYLES, SENSOR_LAYOUT, STRICTNESS_LIMITS, UNJUDGED_KEYS, type QualityStyle, type Side } from "./qualityTables";

export type QualityValues = Readonly<Record<string, unknown>> | null | undefined;

/** Until data streams every word looks "checking"; `force` shows the word's own look regardless. */
export function qualityStyle(word: unknown, streaming: boolean, force = false): QualityStyle {
  if (!streaming && !force) return QUALITY_STYLES.checking;
  return typeof word === "string" && Object.hasOwn(QUALITY_STYLES, word) ? QUALITY_STYLES[word as keyof typeof QUALITY_STYLES] : QUALITY_STYLES.checking;
}

function strictnessLimit(strictness: string): number {
  return Object.hasOwn(STRICTNESS_LIMITS, strictness)
    ? STRICTNESS_LIMITS[strictness as keyof typeof STRICTNESS_LIMITS]
    : STRICTNESS_LIMITS[DEFAULT_STRICTNESS];
}

/** A side is "checking" while any of its six channels lacks a word, "bad" past the limit, else "best". */
export function sideQuality(update: QualityValues, side: Side, streaming: boolean, strictness: string): QualityStyle {
  const counts: Record<string, number> = {};
  for (const { qualityKey } of SENSOR_LAYOUT[side]) {
    if (UNJUDGED_KEYS.has(qualityKey)) continue;
    const value = update?.[qualityKey];
    const word = value === undefined || value === null || value === "" ? QUALITY.CHECKING : String(value);
    counts[word] = (counts[word] ?? 0) + 1;
  }
  let verdict: string = QUALITY.BEST;
  if ((counts[QUALITY.CHECKING] ?? 0) > 0) verdict = QUALITY.CHECKING;
  else if ((counts[QUALITY.BAD] ?? 0) > strictnessLimit(strictness)) verdict = QUALITY.BAD;
  return qualityStyle(verdict, streaming);
}
