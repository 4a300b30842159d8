// The parts the device list does not need, each loaded as a script of its own
// (see deferred.tsx); loadDeferredParts fetches them all once the list shows.
// The About dialog is not among them: it asks for the version as the screen
// that places it mounts, open or not.
import { deferred } from "./deferred";

const open = (props: { isOpen: boolean }) => props.isOpen;

export const MetricScreen = deferred(() => import("./screens/MetricScreen/MetricScreen").then((m) => m.MetricScreen));
export const RawDataScreen = deferred(() => import("./screens/RawDataScreen/RawDataScreen").then((m) => m.RawDataScreen));
export const SettingsModal = deferred(() => import("./dialogs/SettingsModal/SettingsModal").then((m) => m.SettingsModal), open);
export const AddDeviceModal = deferred(() => import("./dialogs/AddDeviceModal/AddDeviceModal").then((m) => m.AddDeviceModal), open);
export const BluetoothPermissionModal = deferred(
  () => import("./dialogs/BluetoothPermissionModal/BluetoothPermissionModal").then((m) => m.BluetoothPermissionModal),
  open,
);

const PARTS = [MetricScreen, RawDataScreen, SettingsModal, AddDeviceModal, BluetoothPermissionModal];

/** Loads every deferred part; a part that fails to load fails again, visibly, when it is drawn. */
export function loadDeferredParts(): Promise<unknown> {
  return Promise.allSettled(PARTS.map((part) => part.load()));
}
