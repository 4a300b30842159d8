import { themeColour, useSteppedTransition } from "../../hooks/useSteppedTransition";
import type { PacketData } from "../../types";

export interface ContactStyle {
  bg: string;
  dot: string;
  label: string;
  text: string;
}

const WAITING: ContactStyle = { label: "Waiting…", bg: "bg-gray-200", dot: "bg-gray-400", text: "text-gray-400" };

// First row whose minimum the level reaches.
const LEVELS: readonly (ContactStyle & { min: number })[] = [
  { min: 5, label: "Excellent", bg: "bg-blue-50", dot: "bg-blue-500", text: "text-blue-600" },
  { min: 4, label: "Good", bg: "bg-teal-50", dot: "bg-teal-500", text: "text-teal-600" },
  { min: 3, label: "Connected", bg: "bg-emerald-50", dot: "bg-emerald-500", text: "text-emerald-600" },
  { min: 2, label: "Partial", bg: "bg-amber-50", dot: "bg-amber-400", text: "text-amber-600" },
  { min: Number.NEGATIVE_INFINITY, label: "No contact", bg: "bg-red-50", dot: "bg-red-400", text: "text-red-500" },
];

// The dark border of a good contact, in its text colour (spelt out for the style sheet's scanner).
const BORDERS: Record<string, string> = {
  "text-blue-600": "border-blue-600",
  "text-teal-600": "border-teal-600",
  "text-emerald-600": "border-emerald-600",
};

export function contactStyle(level: number | null | undefined): ContactStyle {
  if (level === null || level === undefined || level < 0) return WAITING;
  const { min: _min, ...style } = LEVELS.find((row) => level >= row.min) ?? LEVELS[LEVELS.length - 1];
  return style;
}

export function ContactRing({ side, level }: { side: "LEFT" | "RIGHT"; level: number | null }) {
  const style = contactStyle(level);
  const good = level !== null && level >= 3;
  const border = good ? (BORDERS[style.text] ?? "border-gray-700") : "border-gray-200";
  // Colours change over 500 ms in steps (useSteppedTransition says why).
  const ring = useSteppedTransition<HTMLDivElement>({ "background-color": themeColour(style.bg), "border-color": themeColour(border) });
  return (
    <div data-testid={`contact-${side.toLowerCase()}`} className="flex flex-col items-center gap-2">
      <div
        ref={ring}
        data-testid="contact-ring"
        className={`flex h-32 w-24 flex-col items-center justify-center rounded-[50%] border-2 ${style.bg} ${border}`}
      >
        <span className="text-3xl font-bold text-gray-300">{side[0]}</span>
        {level !== null && <span className={`text-xs font-bold ${style.text}`}>{`${level}/5`}</span>}
      </div>
      <div className="flex gap-1">
        {[0, 1, 2, 3, 4].map((i) => (
          <span key={i} data-testid="contact-dot" className={`h-2 w-2 rounded-full ${level !== null && i < level ? style.dot : "bg-gray-200"}`} />
        ))}
      </div>
      <span className={`text-sm font-medium ${style.text}`}>{style.label}</span>
    </div>
  );
}

const levelOf = (value: unknown) => Math.round(typeof value === "number" && Number.isFinite(value) ? value : 0);

export function ContactQualityPanel({ data }: { data: PacketData | null }) {
  const left = data ? levelOf(data.ch1RawEEG) : null;
  const right = data ? levelOf(data.ch2RawEEG) : null;
  return (
    <section data-testid="contact-panel" className="rounded-lg border border-gray-200 p-4">
      <h3 className="text-base font-semibold text-gray-900">Sensor contact quality</h3>
      <p className="mt-1 text-sm text-gray-600">
        {"Adjust your headphones so the ear cups rest firmly against the skin. Both sides should reach "}
        <span className="font-medium text-emerald-600">Connected</span>
        {" (level 3+) before recording."}
      </p>
      <div className="mt-4 grid grid-cols-2 gap-4">
        <ContactRing side="LEFT" level={left} />
        <ContactRing side="RIGHT" level={right} />
      </div>
    </section>
  );
}
