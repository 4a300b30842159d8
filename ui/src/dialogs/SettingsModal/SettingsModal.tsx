import { Modal } from "../../widgets/Modal";
import { SettingsPanel } from "./SettingsPanel";

export function SettingsModal({ isOpen, onClose, activeRecording }: { isOpen: boolean; onClose: () => void; activeRecording: boolean | null }) {
  return (
    <Modal isOpen={isOpen} onClose={onClose} title="Settings" size="base" className="w-[600px] min-h-[400px] relative">
      <SettingsPanel activeRecording={activeRecording} />
    </Modal>
  );
}
