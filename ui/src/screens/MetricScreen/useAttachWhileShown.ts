import { useEffect, useRef } from "react";
import type { MetricSessionApi } from "../../hooks/useMetricSession";

/**
 * Attaches once when the screen opens and closes the session when it goes.
 * The close waits a microtask: development builds unmount and remount every
 * new component at once, and that remount must neither detach nor attach again.
 */
export function useAttachWhileShown(session: MetricSessionApi, deviceId: string): void {
  const latest = useRef(session);
  latest.current = session;
  const opened = useRef(false);
  const pendingClose = useRef<{ cancelled: boolean } | null>(null);

  useEffect(() => {
    if (pendingClose.current) pendingClose.current.cancelled = true;
    pendingClose.current = null;
    if (!opened.current && deviceId) {
      opened.current = true;
      void latest.current.connectBLE(deviceId);
    }
    return () => {
      const close = { cancelled: false };
      pendingClose.current = close;
      queueMicrotask(() => {
        if (!close.cancelled) void latest.current.closeSession(deviceId);
      });
    };
  }, [deviceId]);
}
