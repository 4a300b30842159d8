// One device-command action of the raw tool: its busy flag and status text.
import { useState } from "react";
import { runToolCommand } from "./runToolCommand";

export function useToolAction() {
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState("");
  /**
   * Runs the command; `onSent` handles the bytes that came back and gives the status text.
   * `answersBytes` false: a success without bytes counts as sent (the stream switch).
   */
  const run = async (deviceId: string | undefined, command: string, args: number[], busyText: string, onSent: (bytes: number[]) => string, answersBytes = true) => {
    setBusy(true);
    setStatus(busyText);
    const outcome = await runToolCommand(deviceId, command, args, answersBytes);
    setStatus(outcome.sent ? onSent(outcome.bytes) : outcome.status);
    setBusy(false);
  };
  return { busy, status, setStatus, run };
}
