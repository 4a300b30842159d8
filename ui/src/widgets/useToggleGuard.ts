import { useCallback, useRef, useState } from "react";

/** What a record button's click carries that the guard reads. */
export type ToggleClick = { detail?: number } | undefined;

/**
 * The one rule of the record buttons: a click while the last toggle still runs is ignored (a ref,
 * so a second click before the next render is caught too), and so is the second click of a double
 * click, which may come after a quick start has finished and must not stop it.
 * `running` is the same guard as state, for a screen that shows it.
 */
export function useToggleGuard(action: () => Promise<void>) {
  const busy = useRef(false);
  const [running, setRunning] = useState(false);
  const onToggle = useCallback(
    async (click?: ToggleClick) => {
      if (busy.current || (click?.detail ?? 0) > 1) return;
      busy.current = true;
      setRunning(true);
      try {
        await action();
      } finally {
        busy.current = false;
        setRunning(false);
      }
    },
    [action],
  );
  return { running, onToggle };
}
