import { Modal } from "../../widgets/Modal";
import { SettingsPanel } from "./SettingsPanel";

// The metric screen passes no activeRecording: its folder stays choosable.
export function SettingsModal({ isOpen, onClose, activeRecording }: { isOpen: boolean; onClose: () => void; activeRecording?: boolean | null }) {
  return (
    <Modal isOpen={isOpen} onClose={onClose} title="Settings" size="base" className="w-[600px] min-h-[400px] relative">
      <div className="mx-4 my-2">
        <SettingsPanel activeRecording={activeRecording} />
      </div>
    </Modal>
  );
}
