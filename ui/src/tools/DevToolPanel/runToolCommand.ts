// The raw tool's one path to the headset: the shell's generic device command.
import { deviceService } from "../../services/ShellClient";
import { STATUS_FAILED } from "../shared/statusText";

/**
 * The device library answers every device command with success and no bytes
 * without sending anything, so a write or read answered without bytes is
 * reported as a command that never left the computer, never as a success.
 * A stream switch answers no bytes even when the headset takes it: for it the
 * library's success is the answer.
 */
export const NOT_SENT = `${STATUS_FAILED} Not sent: the device library sent nothing to the headset`;

export type CommandOutcome = { sent: true; bytes: number[] } | { sent: false; status: string };

function failureText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

export async function runToolCommand(deviceId: string | undefined, command: string, args: number[], answersBytes = true): Promise<CommandOutcome> {
  try {
    const reply = await deviceService.runDeviceCommand(deviceId ?? null, command, args);
    const bytes = Array.isArray(reply) ? reply : [];
    if (answersBytes && bytes.length === 0) return { sent: false, status: NOT_SENT };
    return { sent: true, bytes };
  } catch (error) {
    return { sent: false, status: `${STATUS_FAILED} ${failureText(error)}` };
  }
}
