// S-curves between heights 10 and 40 around the middle 25, across the 500-wide view box.
const WAVE = Array.from({ length: 8 }, (_, i) => {
  const x = i * 62.5;
  const peak = i % 2 === 0 ? 10 : 40;
  return `C ${x + 20} ${peak} ${x + 42.5} ${peak} ${x + 62.5} 25`;
}).join(" ");

/** A moving wave while data flows, a flat line otherwise. */
export function BrainActivityLine({ active }: { active: boolean }) {
  return (
    <svg data-testid="brain-activity" data-active={active} viewBox="0 0 500 50" className="h-20 w-full" aria-hidden>
      {active ? (
        <path
          d={`M 0 25 ${WAVE}`}
          fill="none"
          stroke="#6366f1"
          strokeWidth={3}
          strokeLinecap="round"
          strokeLinejoin="round"
          opacity={0.8}
          strokeDasharray={500}
          className="animate-brain-wave"
        />
      ) : (
        <line x1={0} y1={49} x2={500} y2={49} stroke="#6366f1" strokeWidth={3} strokeLinecap="round" opacity={0.7} />
      )}
    </svg>
  );
}
