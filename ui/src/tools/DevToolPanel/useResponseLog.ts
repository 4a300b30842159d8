// The raw tool's response log and, while the panel is open, its listener for
// command replies that arrive as "device-data-update" events.
import { useCallback, useEffect, useState } from "react";
import { listen } from "../../bridge/ipc";
import { EVENTS } from "../../constants";
import { appendLogEntry, asyncReply, type DevToolLogEntry, type LogSource } from "./devToolLog";
import { log as diagnostics } from "../../log";

export function useResponseLog(listening: boolean) {
  const [log, setLog] = useState<DevToolLogEntry[]>([]);
  const append = useCallback((charId: string, raw: string, source: LogSource) => setLog((l) => appendLogEntry(l, charId, raw, source)), []);
  const clear = useCallback(() => setLog([]), []);

  useEffect(() => {
    if (!listening) return;
    let active = true;
    let unlisten: (() => void) | null = null;
    listen(EVENTS.DEVICE_DATA, (event) => {
      const reply = active ? asyncReply(event?.payload) : null;
      if (reply) append(reply.charId, reply.raw, "async");
    }).then(
      (release) => {
        // Closed (or gone) before the listener was in place: nobody wants it.
        if (active) unlisten = release;
        else release();
      },
      (error) => diagnostics.error("Dev tool: listening for device replies failed:", error),
    );
    return () => {
      active = false;
      unlisten?.();
    };
  }, [listening, append]);

  return { log, append, clear };
}
