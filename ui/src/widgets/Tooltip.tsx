import { useState, type ReactNode } from "react";

export type Placement = "top" | "right" | "bottom" | "left";

// Bubble 1.5 rem off the named side, centred along it; the arrow sits on the edge facing the child.
const BUBBLE: Record<Placement, string> = {
  top: "bottom-full left-1/2 -translate-x-1/2 mb-6",
  right: "left-full top-1/2 -translate-y-1/2 ml-6",
  bottom: "top-full left-1/2 -translate-x-1/2 mt-6",
  left: "right-full top-1/2 -translate-y-1/2 mr-6",
};
const ARROW: Record<Placement, string> = {
  top: "top-full left-1/2 -translate-x-1/2 -translate-y-1/2",
  right: "right-full top-1/2 translate-x-1/2 -translate-y-1/2",
  bottom: "bottom-full left-1/2 -translate-x-1/2 translate-y-1/2",
  left: "left-full top-1/2 -translate-x-1/2 -translate-y-1/2",
};

export function Tooltip({ children, content, placement = "top" }: { children: ReactNode; content?: ReactNode; placement?: Placement }) {
  const [hovered, setHovered] = useState(false);
  const side = Object.hasOwn(BUBBLE, placement) ? placement : "top";
  const show = hovered && content !== undefined && content !== null && content !== "";
  return (
    <div className="relative h-full w-full" onMouseEnter={() => setHovered(true)} onMouseLeave={() => setHovered(false)}>
      {children}
      {show && (
        <div
          role="tooltip"
          className={`absolute z-50 w-max max-w-[20rem] min-w-[140px] rounded-lg bg-gray-900 px-3 py-2 text-sm font-medium break-words whitespace-normal text-white shadow-lg ${BUBBLE[side]}`}
        >
          {content}
          <div className={`absolute h-2 w-2 rotate-45 bg-gray-900 ${ARROW[side]}`} aria-hidden />
        </div>
      )}
    </div>
  );
}
