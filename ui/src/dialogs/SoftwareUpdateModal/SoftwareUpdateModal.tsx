// Placeholder until software update is built: a closable dialog, and no update is ever known.
import { Modal } from "../../widgets/Modal";

export const updateAvailable = false;

export function SoftwareUpdateModal({ isOpen, onClose }: { isOpen: boolean; onClose: () => void }) {
  return (
    <Modal isOpen={isOpen} onClose={onClose} title="Software Update" size="sm">
      <p className="text-sm text-gray-500">Software update is not built yet.</p>
    </Modal>
  );
}
