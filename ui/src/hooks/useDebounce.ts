// Delivers only the last of calls made within `delay` ms. A waiting call is
// kept when the component goes away, so a choice made just before closing a
// dialog still lands.
import { useCallback, useRef } from "react";

export function useDebounce<A extends unknown[]>(callback: (...args: A) => void, delay = 1000): (...args: A) => void {
  const latest = useRef(callback);
  latest.current = callback;
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  return useCallback(
    (...args: A) => {
      clearTimeout(timer.current);
      timer.current = setTimeout(() => latest.current(...args), delay);
    },
    [delay],
  );
}
