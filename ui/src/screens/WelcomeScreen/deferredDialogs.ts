// The device list's dialogs that are closed when it is first drawn, each a
// script of its own (see widgets/deferred.tsx).
import { deferred } from "../../widgets/deferred";

const open = (props: { isOpen: boolean }) => props.isOpen;

export const AddDeviceModal = deferred(() => import("../../dialogs/AddDeviceModal/AddDeviceModal").then((m) => m.AddDeviceModal), open);
export const BluetoothPermissionModal = deferred(
  () => import("../../dialogs/BluetoothPermissionModal/BluetoothPermissionModal").then((m) => m.BluetoothPermissionModal),
  open,
);
