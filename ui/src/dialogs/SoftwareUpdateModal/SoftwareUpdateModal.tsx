// The update dialog: the outcome of its own instance's last check, the
// installation with its progress, and the restart after a completed one.
import { isCompletedStatus, useSoftwareUpdate } from "../../hooks/useSoftwareUpdate";
import { appService } from "../../services/ShellClient";
import { Modal } from "../../widgets/Modal";
import { UpdateBody } from "./UpdateBody";
import { log } from "../../log";

async function restartApplication(): Promise<void> {
  try {
    await appService.relaunch();
  } catch (error) {
    log.error("Failed to restart the application:", error);
  }
}

export function SoftwareUpdateModal({ isOpen, onClose }: { isOpen: boolean; onClose: () => void }) {
  const update = useSoftwareUpdate();
  const completed = update.isUpdating && isCompletedStatus(update.updateStatus);
  const installing = update.isUpdating && !completed;
  const close = () => {
    if (installing) return;
    if (completed) void restartApplication();
    else onClose();
  };
  return (
    <Modal
      isOpen={isOpen}
      onClose={close}
      title="Software Update"
      size="max-w-lg"
      showCloseButton={!installing}
      closeOnOverlayClick={!installing}
    >
      <UpdateBody update={update} onLater={onClose} onRestart={() => void restartApplication()} />
    </Modal>
  );
}
