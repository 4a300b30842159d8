// Page functions of the shell's updater plug-in. Loaded on first use, so the
// page that never updates never carries them. Shapes: PLUGINS.md.
import { Channel, invoke } from "./ipc";

/** A newer release the updater offers; `rid` is the shell's handle of it. */
export interface UpdateRecord {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
  rawJson: unknown;
}

export type DownloadEvent =
  | { event: "Started"; data: { contentLength: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

export const INVALID_CHECK_ANSWER = "The updater gave an answer that names no version";

/**
 * The newer release, or null when there is none. Any other answer is a
 * failure: it must not pass for "nothing newer".
 */
export async function check(): Promise<UpdateRecord | null> {
  const answer = await invoke<unknown>("plugin:updater|check", {});
  if (answer === null) return null;
  const record = answer as Partial<UpdateRecord> | undefined;
  if (typeof record !== "object" || typeof record.version !== "string" || record.version === "") {
    throw INVALID_CHECK_ANSWER;
  }
  return record as UpdateRecord;
}

/**
 * Downloads the release, has the shell verify its signature and installs it;
 * resolves only once the verified package is installed. This is the one way
 * the page installs anything.
 */
export function downloadAndInstall(update: UpdateRecord, onEvent: (event: DownloadEvent) => void): Promise<null> {
  return invoke<null>("plugin:updater|download_and_install", { onEvent: new Channel<DownloadEvent>(onEvent), rid: update.rid });
}
