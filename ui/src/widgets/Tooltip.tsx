import { useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { placeBubble, type Placement } from "./tooltipPlacement";

export type { Placement } from "./tooltipPlacement";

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

/** The bubble stays inside the window: it flips to the other side or slides along, its arrow still at the child. */
export function Tooltip({ children, content, placement = "top" }: { children: ReactNode; content?: ReactNode; placement?: Placement }) {
  const [hovered, setHovered] = useState(false);
  const wanted = Object.hasOwn(BUBBLE, placement) ? placement : "top";
  const [place, setPlace] = useState({ side: wanted, x: 0, y: 0 });
  const anchor = useRef<HTMLDivElement>(null);
  const bubble = useRef<HTMLDivElement>(null);
  const show = hovered && content !== undefined && content !== null && content !== "";

  useLayoutEffect(() => {
    if (!show || !anchor.current || !bubble.current) {
      setPlace({ side: wanted, x: 0, y: 0 });
      return;
    }
    const child = anchor.current.getBoundingClientRect();
    const { width, height } = bubble.current.getBoundingClientRect();
    const room = { width: document.documentElement.clientWidth, height: document.documentElement.clientHeight };
    setPlace(placeBubble(wanted, child, { width, height }, room));
  }, [show, content, wanted]);

  return (
    <div ref={anchor} className="relative h-full w-full" onMouseEnter={() => setHovered(true)} onMouseLeave={() => setHovered(false)}>
      {children}
      {show && (
        <div
          ref={bubble}
          role="tooltip"
          data-side={place.side}
          style={{ marginLeft: place.x, marginTop: place.y }}
          className={`absolute z-50 w-max max-w-[min(20rem,calc(100vw-1rem))] min-w-[140px] rounded-lg bg-gray-900 px-3 py-2 text-sm font-medium break-words whitespace-normal text-white shadow-lg ${BUBBLE[place.side]}`}
        >
          {content}
          <div className={`absolute h-2 w-2 rotate-45 bg-gray-900 ${ARROW[place.side]}`} style={{ marginLeft: -place.x, marginTop: -place.y }} aria-hidden />
        </div>
      )}
    </div>
  );
}
