// Keeps the toast stack off the recording control: a stopped stream's warnings must not hide Stop.
import { useCallback, useEffect, useLayoutEffect, useState, type RefObject } from "react";

/** The stack's distance from the window's top and right edge (1 rem) and from the control. */
export const STACK_EDGE = 16;
export const STACK_GAP = 8;
/** Room that counts as space for the stack below the control: about one toast. */
export const ONE_TOAST = 72;

export interface Rect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}
export type StackPlace = { top: number } | { bottom: number };

/**
 * Where the stack goes: at the top, unless there it would cover the control; then under the
 * control when about one toast fits below it, else ending above it.
 */
export function stackPlacement(control: Rect | null, stack: { width: number; height: number }, room: { width: number; height: number }): StackPlace {
  const top = { top: STACK_EDGE };
  if (!control) return top;
  const left = room.width - STACK_EDGE - stack.width;
  const across = control.left < room.width - STACK_EDGE && control.right > left;
  const down = control.top < STACK_EDGE + stack.height && control.bottom > STACK_EDGE;
  if (!across || !down) return top;
  if (control.bottom + STACK_GAP + ONE_TOAST <= room.height) return { top: control.bottom + STACK_GAP };
  return { bottom: room.height - control.top + STACK_GAP };
}

let kept: HTMLElement | null = null;
const watchers = new Set<() => void>();

/** Names the element the stack keeps clear of, until the returned function is called. */
export function keepClearOfToasts(element: HTMLElement | null): () => void {
  kept = element;
  watchers.forEach((w) => w());
  return () => {
    if (kept !== element) return;
    kept = null;
    watchers.forEach((w) => w());
  };
}

/** The element that keeps clear of the toasts, as a hook for the recording control. */
export function useKeepClearOfToasts(element: RefObject<HTMLElement | null>): void {
  useEffect(() => keepClearOfToasts(element.current), [element]);
}

const samePlace = (a: StackPlace, b: StackPlace) => ("top" in a ? "top" in b && a.top === b.top : "bottom" in b && a.bottom === b.bottom);

/** The stack's place, followed through scrolling, resizing and new toasts. */
export function useStackPlacement(stack: RefObject<HTMLElement | null>, count: number): StackPlace {
  const [place, setPlace] = useState<StackPlace>({ top: STACK_EDGE });
  const update = useCallback(() => {
    const element = stack.current;
    if (!element) return;
    const room = { width: document.documentElement.clientWidth, height: document.documentElement.clientHeight };
    const next = stackPlacement(kept?.getBoundingClientRect() ?? null, { width: element.offsetWidth, height: element.offsetHeight }, room);
    setPlace((last) => (samePlace(last, next) ? last : next));
  }, [stack]);

  useLayoutEffect(update, [update, count]);

  useEffect(() => {
    const sizes = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(update);
    const observe = () => {
      sizes?.disconnect();
      if (stack.current) sizes?.observe(stack.current);
      if (kept) sizes?.observe(kept);
      update();
    };
    watchers.add(observe);
    observe();
    document.addEventListener("scroll", update, true);
    window.addEventListener("resize", update);
    return () => {
      watchers.delete(observe);
      sizes?.disconnect();
      document.removeEventListener("scroll", update, true);
      window.removeEventListener("resize", update);
    };
  }, [stack, update]);
  return place;
}
