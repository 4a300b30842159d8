// The process plug-in's relaunch, loaded on first use after an installed update.
import { invoke } from "./ipc";

export function relaunch(): Promise<null> {
  return invoke<null>("plugin:process|restart", {});
}
