import { Radio, RadioTower } from "lucide-react";

export type StreamState = "enabled" | "disabled";

export function StreamPill({ state }: { state: StreamState }) {
  if (state === "enabled") {
    return (
      <span className="inline-flex items-center gap-1 rounded-full bg-green-100 px-2 py-0.5 text-xs font-medium text-green-800">
        <RadioTower size={12} className="animate-pulse" aria-hidden />
        Streaming
      </span>
    );
  }
  return (
    <span className="inline-flex items-center gap-1 rounded-full bg-gray-200 px-2 py-0.5 text-xs font-medium text-gray-700">
      <Radio size={12} aria-hidden />
      Stopped
    </span>
  );
}
