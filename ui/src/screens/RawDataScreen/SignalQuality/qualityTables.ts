// Quality words, their looks, the electrode positions of each ring and the strictness choices.
import type { QualityMode } from "../../../store/devicePanelSlice";

export const QUALITY = {
  BEST: "best",
  GOOD: "good",
  ACCEPTABLE: "acceptable",
  BAD: "bad",
  /** Our own word for a channel the library has not classed (yet). */
  CHECKING: "checking",
} as const;

export type QualityWord = (typeof QUALITY)[keyof typeof QUALITY];

export interface QualityStyle {
  label: string;
  sensorColor: string;
  badgeColors: { bg: string; text: string; dot: string };
}

export const QUALITY_STYLES: Record<QualityWord, QualityStyle> = {
  best: { label: "Best", sensorColor: "bg-blue-600", badgeColors: { bg: "bg-blue-50", text: "text-blue-800", dot: "bg-blue-600" } },
  good: { label: "Good", sensorColor: "bg-cyan-500", badgeColors: { bg: "bg-cyan-50", text: "text-cyan-800", dot: "bg-cyan-600" } },
  acceptable: {
    label: "Acceptable",
    sensorColor: "bg-yellow-500",
    badgeColors: { bg: "bg-yellow-50", text: "text-yellow-800", dot: "bg-yellow-600" },
  },
  bad: { label: "Bad", sensorColor: "bg-orange-700", badgeColors: { bg: "bg-orange-100", text: "text-orange-900", dot: "bg-orange-700" } },
  checking: { label: "Checking", sensorColor: "bg-gray-400", badgeColors: { bg: "bg-gray-100", text: "text-gray-700", dot: "bg-gray-500" } },
};

export type Side = "LEFT" | "RIGHT";

export interface SensorPosition {
  value: string;
  qualityKey: string;
}

const at = (value: string, qualityKey: string): SensorPosition => ({ value, qualityKey });

/** Drawing order, position 0 at the upper right and running clockwise. */
export const SENSOR_LAYOUT: Record<Side, readonly SensorPosition[]> = {
  LEFT: [
    at("2", "ch2Quality"),
    at("3", "ch3Quality"),
    at("4", "ch4Quality"),
    at("R", "refQuality"),
    at("5", "ch5Quality"),
    at("R", "refQuality"),
    at("6", "ch6Quality"),
    at("1", "ch1Quality"),
  ],
  RIGHT: [
    at("7", "ch7Quality"),
    at("12", "ch12Quality"),
    at("D", "drlQuality"),
    at("11", "ch11Quality"),
    at("D", "drlQuality"),
    at("10", "ch10Quality"),
    at("9", "ch9Quality"),
    at("8", "ch8Quality"),
  ],
};

/** Reference and driven right leg are drawn but never judged. */
export const UNJUDGED_KEYS: ReadonlySet<string> = new Set(["refQuality", "drlQuality"]);

export const DEFAULT_STRICTNESS: QualityMode = "standard";

/** How many bad channels a side may have before its verdict is bad. */
export const STRICTNESS_LIMITS: Record<QualityMode, number> = { strict: 0, standard: 1, lenient: 3 };

export const STRICTNESS_OPTIONS: readonly { key: QualityMode; label: string; desc: string }[] = [
  { key: "strict", label: "Strict", desc: "0 bad sensors allowed" },
  { key: "standard", label: "Standard", desc: "Max 1 bad sensor allowed" },
  { key: "lenient", label: "Lenient", desc: "Max 3 bad sensors allowed" },
];
