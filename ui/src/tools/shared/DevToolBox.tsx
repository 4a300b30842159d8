import type { ReactNode } from "react";
import { ChevronDown, ChevronRight } from "lucide-react";
import { TEXTS } from "./devToolTexts";

export interface DevToolBoxProps {
  subtitle: string;
  expanded: boolean;
  onToggle: () => void;
  /** Shown at the right of the header. */
  badges?: ReactNode;
  children: ReactNode;
}

/** The dashed, collapsible frame of a developer tool. */
export function DevToolBox({ subtitle, expanded, onToggle, badges, children }: DevToolBoxProps) {
  const Chevron = expanded ? ChevronDown : ChevronRight;
  return (
    <div data-testid="dev-tool" className="rounded-lg border border-dashed border-gray-400 bg-gray-50/60 text-sm text-gray-800">
      <button type="button" aria-expanded={expanded} onClick={onToggle} className="flex w-full cursor-pointer items-center gap-2 px-3 py-2 text-left">
        <Chevron size={16} className="shrink-0 text-gray-500" aria-hidden />
        <span className="font-semibold">{TEXTS.title}</span>
        <span className="truncate text-xs text-gray-500">{subtitle}</span>
        <span className="ml-auto flex shrink-0 items-center gap-2 text-xs text-gray-500">{badges}</span>
      </button>
      {expanded && <div className="space-y-5 border-t border-dashed border-gray-300 px-3 py-3">{children}</div>}
    </div>
  );
}
