// The parts the device list does not need, each loaded as a script of its own
// (see widgets/deferred.tsx); loadDeferredParts fetches them all once the list
// shows. The About dialog is not among them: it asks for the version as the
// screen that places it mounts, open or not.
import { AddDeviceModal, BluetoothPermissionModal } from "./screens/WelcomeScreen/deferredDialogs";
import { deferred } from "./widgets/deferred";

export const MetricScreen = deferred(() => import("./screens/MetricScreen/MetricScreen").then((m) => m.MetricScreen));
export const RawDataScreen = deferred(() => import("./screens/RawDataScreen/RawDataScreen").then((m) => m.RawDataScreen));
export const SettingsModal = deferred(() => import("./dialogs/SettingsModal/SettingsModal").then((m) => m.SettingsModal), (props) => props.isOpen);

const PARTS = [MetricScreen, RawDataScreen, SettingsModal, AddDeviceModal, BluetoothPermissionModal];

/** Loads every deferred part; a part that fails to load fails again, visibly, when it is drawn. */
export function loadDeferredParts(): Promise<unknown> {
  return Promise.allSettled(PARTS.map((part) => part.load()));
}
