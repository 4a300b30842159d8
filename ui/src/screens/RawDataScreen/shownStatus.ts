import type { AvailableDevice } from "../../types";
import type { SelectedDevice } from "../../store/devicePanelSlice";

/** The listed device's status when the list holds it, else the selection's own. */
export function shownStatus(selected: SelectedDevice | null, listed: AvailableDevice | undefined): string {
  return listed ? listed.status : (selected?.status ?? "");
}

export const isLive = (status: string) => status === "connected" || status === "recording";
