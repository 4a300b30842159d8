import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { isAnyModalOpen, subscribeModalPresence } from "./modalPresence";
import { placeBubble, type Placement } from "./tooltipPlacement";

export type { Placement } from "./tooltipPlacement";

// Bubble 1.5 rem off the named side, centred along it; the arrow sits on the edge facing the child.
const BUBBLE: Record<Placement, string> = {
  top: "bottom-full left-1/2 -translate-x-1/2 mb-6",
  right: "left-full top-1/2 -translate-y-1/2 ml-6",
  bottom: "top-full left-1/2 -translate-x-1/2 mt-6",
  left: "right-full top-1/2 -translate-y-1/2 mr-6",
};
// Over the device cards' controls (z-30), under a dialog's overlay (z-40).
const LEVEL = "z-[35]";
const ARROW: Record<Placement, string> = {
  top: "top-full left-1/2 -translate-x-1/2 -translate-y-1/2",
  right: "right-full top-1/2 translate-x-1/2 -translate-y-1/2",
  bottom: "bottom-full left-1/2 -translate-x-1/2 translate-y-1/2",
  left: "left-full top-1/2 -translate-x-1/2 -translate-y-1/2",
};

/**
 * The bubble stays inside the window: it flips to the other side or slides along, its arrow still at the child.
 * It never takes the pointer: what it covers gets the pointer moved onto it, and the bubble, no longer hovered, goes.
 */
export function Tooltip({ children, content, placement = "top" }: { children: ReactNode; content?: ReactNode; placement?: Placement }) {
  const [hovered, setHovered] = useState(false);
  const modalOpen = useSyncExternalStore(subscribeModalPresence, isAnyModalOpen);
  // A dialog (often the one its control opened) closes the bubble; it shows again at the next hover
  // after the dialog closed. A hover that a dialog covers does not count: some engines keep the
  // control hovered under a dialog that opened beneath a still pointer.
  useEffect(() => {
    if (modalOpen) setHovered(false);
  }, [modalOpen]);
  const enter = () => setHovered(!isAnyModalOpen());
  const wanted = Object.hasOwn(BUBBLE, placement) ? placement : "top";
  const [place, setPlace] = useState({ side: wanted, x: 0, y: 0 });
  const anchor = useRef<HTMLDivElement>(null);
  const bubble = useRef<HTMLDivElement>(null);
  const show = hovered && !modalOpen && content !== undefined && content !== null && content !== "";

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
    <div ref={anchor} className="relative h-full w-full" onMouseEnter={enter} onMouseLeave={() => setHovered(false)}>
      {children}
      {show && (
        <div
          ref={bubble}
          role="tooltip"
          data-side={place.side}
          style={{ marginLeft: place.x, marginTop: place.y }}
          className={`pointer-events-none absolute ${LEVEL} w-max max-w-[min(20rem,calc(100vw-1rem))] min-w-[140px] rounded-lg bg-gray-900 px-3 py-2 text-sm font-medium break-words whitespace-normal text-white shadow-lg ${BUBBLE[place.side]}`}
        >
          {content}
          <div className={`absolute h-2 w-2 rotate-45 bg-gray-900 ${ARROW[place.side]}`} style={{ marginLeft: -place.x, marginTop: -place.y }} aria-hidden />
        </div>
      )}
    </div>
  );
}
