import { Button } from "../../widgets/Button";
import { Modal } from "../../widgets/Modal";

export function BluetoothPermissionModal({ isOpen, onOpenSettings }: { isOpen: boolean; onOpenSettings: () => void }) {
  // Only the store flag closes it: no close button, no close on a press outside.
  return (
    <Modal isOpen={isOpen} onClose={() => {}} title="Bluetooth Permission Required" size="base" showCloseButton={false} closeOnOverlayClick={false}>
      <div className="space-y-3">
        <p className="font-semibold">⚠️ Bluetooth permission is required to use this app.</p>
        <p className="text-sm">You must grant Bluetooth permission to continue:</p>
        <ol className="list-decimal space-y-1 ps-5 text-sm">
          <li>Click "Open Bluetooth Settings" below</li>
          <li>Check the box next to "Quenza"</li>
          <li>Restart the app after granting permission</li>
        </ol>
        <div className="border-t border-gray-200 pt-4">
          <Button size="base" className="w-full" onClick={onOpenSettings}>
            Open Bluetooth Settings
          </Button>
        </div>
      </div>
    </Modal>
  );
}
