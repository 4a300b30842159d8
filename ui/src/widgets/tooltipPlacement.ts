// Where a tooltip bubble goes so that it stays inside the window.
export type Placement = "top" | "right" | "bottom" | "left";

/** The bubble's distance from its child (1.5 rem) and the space kept from the window's edge. */
export const BUBBLE_GAP = 24;
export const WINDOW_MARGIN = 8;

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

const OPPOSITE: Record<Placement, Placement> = { top: "bottom", bottom: "top", left: "right", right: "left" };

/** The bubble's top-left corner on `side` of the child, centred along that side. */
function natural(side: Placement, child: Box, size: { width: number; height: number }) {
  const midX = child.left + child.width / 2 - size.width / 2;
  const midY = child.top + child.height / 2 - size.height / 2;
  switch (side) {
    case "top":
      return { left: midX, top: child.top - BUBBLE_GAP - size.height };
    case "bottom":
      return { left: midX, top: child.top + child.height + BUBBLE_GAP };
    case "left":
      return { left: child.left - BUBBLE_GAP - size.width, top: midY };
    case "right":
      return { left: child.left + child.width + BUBBLE_GAP, top: midY };
  }
}

/** How far a span of `length` at `start` must move to lie inside [margin, room - margin]; a span too long starts at the margin. */
function shiftInto(start: number, length: number, room: number): number {
  if (start < WINDOW_MARGIN || length > room - 2 * WINDOW_MARGIN) return WINDOW_MARGIN - start;
  const over = start + length - (room - WINDOW_MARGIN);
  return over > 0 ? -over : 0;
}

/**
 * The side to show the bubble on and its shift from that side's centred place: a bubble that
 * leaves the window across its side goes to the opposite side when that one fits; what still
 * leaves the window slides back inside.
 */
export function placeBubble(wanted: Placement, child: Box, size: { width: number; height: number }, room: { width: number; height: number }) {
  const across = (side: Placement) => {
    const at = natural(side, child, size);
    return side === "left" || side === "right" ? shiftInto(at.left, size.width, room.width) : shiftInto(at.top, size.height, room.height);
  };
  const side = across(wanted) !== 0 && across(OPPOSITE[wanted]) === 0 ? OPPOSITE[wanted] : wanted;
  // Where neither side fits the bubble slides inside anyway, over the child if it must.
  const at = natural(side, child, size);
  return { side, x: shiftInto(at.left, size.width, room.width), y: shiftInto(at.top, size.height, room.height) };
}
