// The raw tool's one path to the headset: the shell's generic device command.
import { deviceService } from "../../services/ShellClient";
import { STATUS_FAILED } from "../shared/statusText";

/**
 * The device library answers every device command with success and no bytes
 * without sending anything, so an answer without bytes is reported as a
 * command that never left the computer, never as a success.
 */
export const NOT_SENT = `${STATUS_FAILED} Not sent: the device library sent nothing to the headset`;

export type CommandOutcome = { sent: true; bytes: number[] } | { sent: false; status: string };

function failureText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

export async function runToolCommand(deviceId: string | undefined, command: string, args: number[]): Promise<CommandOutcome> {
  try {
    const bytes = await deviceService.runDeviceCommand(deviceId ?? null, command, args);
    if (!Array.isArray(bytes) || bytes.length === 0) return { sent: false, status: NOT_SENT };
    return { sent: true, bytes };
  } catch (error) {
    return { sent: false, status: `${STATUS_FAILED} ${failureText(error)}` };
  }
}
