import { useEffect, useRef, type ReactNode } from "react";

// How long the thumb stays after the pointer or the content last moved.
export const SCROLL_THUMB_SHOWN_MS = 1000;
const MIN_THUMB_PX = 24;

/** The thumb's length: the part in view, to scale, never shorter than MIN_THUMB_PX. */
const thumbHeight = ({ scrollHeight, clientHeight }: HTMLElement) => Math.max(MIN_THUMB_PX, (clientHeight * clientHeight) / scrollHeight);

interface ScrollAreaProps {
  /** Classes of the part that scrolls (padding, gutter). */
  className?: string;
  children: ReactNode;
}

/**
 * A vertically scrolling part with a slim overlay thumb of its own in place of
 * the engine's overlay scrollbar, whose fade-out repaints the whole part every
 * frame for seconds without a GPU. The thumb shows while the pointer moves
 * over the part or it scrolls, goes at once a second later, and can be dragged.
 * Its position is written straight to the element, so neither pointer moves
 * nor scrolling render the children again.
 */
export function ScrollArea({ className = "", children }: ScrollAreaProps) {
  const scroller = useRef<HTMLDivElement>(null);
  const thumb = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const area = scroller.current;
    const bar = thumb.current;
    if (!area || !bar) return;
    let hideTimer: ReturnType<typeof setTimeout> | undefined;
    let drag: { pointer: number; startY: number; startTop: number } | null = null;

    const place = () => {
      const { scrollTop, scrollHeight, clientHeight } = area;
      if (scrollHeight <= clientHeight) return false;
      const height = thumbHeight(area);
      const top = (scrollTop / (scrollHeight - clientHeight)) * (clientHeight - height);
      bar.style.height = `${height}px`;
      bar.style.transform = `translateY(${top}px)`;
      return true;
    };
    const hide = () => {
      if (drag) return;
      bar.style.display = "none";
    };
    const show = () => {
      if (!place()) {
        bar.style.display = "none";
        return;
      }
      bar.style.display = "block";
      clearTimeout(hideTimer);
      hideTimer = setTimeout(hide, SCROLL_THUMB_SHOWN_MS);
    };
    const onDown = (event: PointerEvent) => {
      drag = { pointer: event.pointerId, startY: event.clientY, startTop: area.scrollTop };
      bar.setPointerCapture?.(event.pointerId);
      event.preventDefault();
    };
    const onMove = (event: PointerEvent) => {
      if (!drag) {
        show();
        return;
      }
      if (event.pointerId !== drag.pointer) return;
      const { scrollHeight, clientHeight } = area;
      const perPixel = (scrollHeight - clientHeight) / Math.max(1, clientHeight - thumbHeight(area));
      area.scrollTop = drag.startTop + (event.clientY - drag.startY) * perPixel;
    };
    const onUp = (event: PointerEvent) => {
      if (!drag || event.pointerId !== drag.pointer) return;
      drag = null;
      show();
    };

    area.addEventListener("scroll", show, { passive: true });
    area.addEventListener("pointermove", show, { passive: true });
    bar.addEventListener("pointerdown", onDown);
    bar.addEventListener("pointermove", onMove);
    bar.addEventListener("pointerup", onUp);
    bar.addEventListener("pointercancel", onUp);
    return () => {
      clearTimeout(hideTimer);
      area.removeEventListener("scroll", show);
      area.removeEventListener("pointermove", show);
      bar.removeEventListener("pointerdown", onDown);
      bar.removeEventListener("pointermove", onMove);
      bar.removeEventListener("pointerup", onUp);
      bar.removeEventListener("pointercancel", onUp);
    };
  }, []);

  return (
    <div className="relative min-h-0 min-w-0 flex-1">
      <div ref={scroller} data-testid="scroll-area" className={`h-full overflow-y-auto [scrollbar-width:none] ${className}`}>
        {children}
      </div>
      <div
        ref={thumb}
        data-testid="scroll-thumb"
        aria-hidden
        className="absolute top-0 right-0.5 w-1.5 cursor-default rounded-full bg-gray-500/60 hover:w-2"
        style={{ display: "none" }}
      />
    </div>
  );
}
