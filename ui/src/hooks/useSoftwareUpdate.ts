// One instance of the page's update flow: a check 1 s after mount and every
// 4 hours from mount, and an installation with its progress text. Each user
// of the hook has its own instance; nothing is shared between them.
import { useCallback, useEffect, useRef, useState } from "react";
import type { DownloadEvent } from "../bridge/updater";
import { appService } from "../services/ShellClient";
import { useAppDispatch } from "../store/hooks";
import { addToast, makeToast } from "../store/toastsSlice";
import { log } from "../log";

export const FIRST_CHECK_DELAY_MS = 1000;
export const CHECK_INTERVAL_MS = 14400 * 1000;

export const UPDATE_STATUS = {
  starting: "Starting update...",
  installing: "Installing update...",
  completed: "Update completed! Restarting...",
} as const;

export const NO_UPDATE_AVAILABLE = "No update available";
// A failure must read as one even when the shell gives no text with it.
export const UNKNOWN_FAILURE = "unknown error";

export interface SoftwareUpdateState {
  updateAvailable: boolean;
  currentVersion: string | null;
  latestVersion: string | null;
  checking: boolean;
  error: string | null;
  /** The error is the installation's, so it must read as a failure, not as a server with nothing to say. */
  errorFromInstall: boolean;
  updateStatus: string | null;
  isUpdating: boolean;
}

export const initialUpdateState: SoftwareUpdateState = {
  updateAvailable: false,
  currentVersion: null,
  latestVersion: null,
  checking: false,
  error: null,
  errorFromInstall: false,
  updateStatus: null,
  isUpdating: false,
};

export function downloadingStatus(received: number, total: number | null): string {
  return total === null ? `Downloading... ${received} bytes` : `Downloading... ${received}/${total} bytes`;
}

/** The dialog's test for a finished installation. */
export function isCompletedStatus(status: string | null): boolean {
  return status !== null && status.includes("complete");
}

export function failureText(error: unknown): string {
  let text: string;
  if (typeof error === "string") text = error;
  else if (error instanceof Error) text = error.message;
  else if (error && typeof (error as { message?: unknown }).message === "string") text = (error as { message: string }).message;
  else text = error === undefined || error === null ? "" : String(error);
  return text.trim() === "" ? UNKNOWN_FAILURE : text;
}

const loadUpdater = () => import("../bridge/updater");

export function useSoftwareUpdate() {
  const dispatch = useAppDispatch();
  const [state, setState] = useState(initialUpdateState);
  const patch = useCallback((part: Partial<SoftwareUpdateState>) => setState((s) => ({ ...s, ...part })), []);
  // Only the newest of overlapping checks reports; an older answer is stale.
  const lastCheck = useRef(0);
  const installing = useRef(false);

  const checkForUpdates = useCallback(async () => {
    const check = ++lastCheck.current;
    patch({ checking: true, error: null, errorFromInstall: false });
    try {
      const version = await appService.getVersion();
      const update = await (await loadUpdater()).check();
      if (check !== lastCheck.current) return;
      patch({
        checking: false,
        updateAvailable: update !== null,
        currentVersion: version,
        latestVersion: update ? update.version : version,
      });
    } catch (error) {
      log.error("Update check failed:", error);
      if (check === lastCheck.current) patch({ checking: false, error: failureText(error), errorFromInstall: false });
    }
  }, [patch]);

  const applyUpdate = useCallback(async () => {
    if (installing.current) return;
    installing.current = true;
    patch({ isUpdating: true, updateStatus: UPDATE_STATUS.starting });
    dispatch(addToast(makeToast("info", "Starting update process...")));
    // Messages that arrive after the outcome must not move the status back.
    let settled = false;
    try {
      const updater = await loadUpdater();
      const update = await updater.check();
      if (!update) throw NO_UPDATE_AVAILABLE;
      let received = 0;
      let total: number | null = null;
      await updater.downloadAndInstall(update, (message: DownloadEvent) => {
        if (settled) return;
        if (message?.event === "Started") {
          const length = message.data?.contentLength;
          total = typeof length === "number" ? length : null;
          patch({ updateStatus: downloadingStatus(received, total) });
        } else if (message?.event === "Progress") {
          received += Number(message.data?.chunkLength) || 0;
          patch({ updateStatus: downloadingStatus(received, total) });
        } else if (message?.event === "Finished") {
          patch({ updateStatus: UPDATE_STATUS.installing });
        }
      });
      settled = true;
      patch({ updateStatus: UPDATE_STATUS.completed });
    } catch (error) {
      settled = true;
      installing.current = false;
      log.error("Failed to apply update:", error);
      const text = failureText(error);
      dispatch(addToast(makeToast("danger", `Failed to apply update: ${text}`)));
      patch({ isUpdating: false, updateStatus: null, error: text, errorFromInstall: true });
    }
  }, [dispatch, patch]);

  useEffect(() => {
    const first = setTimeout(() => void checkForUpdates(), FIRST_CHECK_DELAY_MS);
    const every = setInterval(() => void checkForUpdates(), CHECK_INTERVAL_MS);
    return () => {
      clearTimeout(first);
      clearInterval(every);
    };
  }, [checkForUpdates]);

  return { ...state, checkForUpdates, applyUpdate };
}
