import { useState } from "react";
import type { SavedDevice } from "../../types";
import { Button } from "../../widgets/Button";
import { Modal } from "../../widgets/Modal";
import { AddDeviceForm, FORM_ID } from "./AddDeviceForm";

export interface AddDeviceModalProps {
  isOpen: boolean;
  onClose: () => void;
  deviceToEdit: SavedDevice | null;
  closeModal: () => void;
}

export function AddDeviceModal({ isOpen, onClose, deviceToEdit, closeModal }: AddDeviceModalProps) {
  const [formState, setFormState] = useState({ isValid: false, isLoading: false });
  const updating = deviceToEdit !== null;
  return (
    <Modal
      isOpen={isOpen}
      onClose={onClose}
      title={updating ? "Update Device" : "Add New Device"}
      size="max-w-xl mx-auto"
      footer={
        <Button type="submit" form={FORM_ID} variant="dark" size="sm" className="h-[45px] w-full" disabled={!formState.isValid} loading={formState.isLoading}>
          {updating ? "Update Device" : "Add Device"}
        </Button>
      }
    >
      <div className="w-full sm:min-w-[25rem]">
        <AddDeviceForm deviceToEdit={deviceToEdit} closeModal={closeModal} onFormStateChange={setFormState} formId={FORM_ID} />
      </div>
    </Modal>
  );
}
