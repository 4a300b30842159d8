// Placeholder until the About dialog is built: a closable dialog with its plain title.
import { Modal } from "../../widgets/Modal";

export function AboutModal({ isOpen, onClose }: { isOpen: boolean; onClose: () => void }) {
  return (
    <Modal isOpen={isOpen} onClose={onClose} title="About Veltrana Quenza" size="max-w-2xl">
      <p className="text-sm text-gray-500">The About dialog is not built yet.</p>
    </Modal>
  );
}
