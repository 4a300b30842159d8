import { PROTOCOL_IMAGES, PROTOCOL_LABELS, PROTOCOL } from "../../constants";
import { useDeviceConnection } from "../../hooks/useDeviceConnection";
import { clearDeviceToLink, devicePanelSelectors } from "../../store/devicePanelSlice";
import { useAppDispatch, useAppSelector } from "../../store/hooks";
import { addToast, makeToast } from "../../store/toastsSlice";
import { Modal } from "../../widgets/Modal";
import { log } from "../../log";

export const DETACH_FAILED = "Failed to detach device. Please try again.";

export interface DetachDeviceModalProps {
  isOpen: boolean;
  onClose: () => void;
  isDetaching: boolean;
  setIsDetaching: (running: boolean) => void;
}

export function DetachDeviceModal({ isOpen, onClose, isDetaching, setIsDetaching }: DetachDeviceModalProps) {
  const dispatch = useAppDispatch();
  const device = useAppSelector(devicePanelSelectors.selectSelectedDevice);
  const activeRecording = useAppSelector(devicePanelSelectors.selectActiveRecording);
  const { disconnect } = useDeviceConnection();
  const protocol = device?.protocol ?? "";
  const close = () => {
    if (!isDetaching) onClose();
  };

  const confirm = async () => {
    if (device?.id) {
      setIsDetaching(true);
      let result: boolean | undefined;
      try {
        result = await disconnect(device.id);
      } catch (error) {
        log.error("Failed during device disconnection:", error);
        setIsDetaching(false);
        return;
      }
      setIsDetaching(false);
      // The shell refused the detach: the headset is still attached, so the screen stays with it.
      if (result === undefined) {
        dispatch(addToast(makeToast("danger", DETACH_FAILED)));
        return;
      }
    }
    onClose();
    dispatch(clearDeviceToLink());
  };

  return (
    <Modal isOpen={isOpen} onClose={close} title="Detach Device" size="max-w-xl" closeOnOverlayClick={!isDetaching}>
      <div className="space-y-4 p-6">
        {device && (
          <div className="flex items-center gap-4">
            <div className="rounded-lg bg-blue-50 p-2">
              <img
                src={PROTOCOL_IMAGES[protocol] ?? PROTOCOL_IMAGES[PROTOCOL.TOLVAR]}
                alt={device.name || "Device"}
                className="h-12 w-16 object-contain"
              />
            </div>
            <div>
              <div className="font-semibold text-gray-900">{device.name}</div>
              <div className="text-sm text-gray-500">{PROTOCOL_LABELS[protocol] ?? "Protocol Not Set"}</div>
              {activeRecording && (
                <div className="mt-1 flex items-center gap-1.5 text-sm text-red-600">
                  <span className="h-2 w-2 rounded-full bg-red-500" aria-hidden />
                  Recording in progress
                </div>
              )}
            </div>
          </div>
        )}
        <p className="text-sm text-gray-700">
          {"You are about to detach " + (device?.name ?? "") + ". This will stop any active recording and break the connection with the device."}
        </p>
        <div className="flex justify-end gap-3">
          <button type="button" disabled={isDetaching} onClick={close} className="cursor-pointer rounded-lg border border-gray-300 bg-white px-4 py-2 text-sm font-medium text-gray-900 hover:bg-gray-100 disabled:cursor-not-allowed disabled:opacity-50">
            Cancel
          </button>
          <button type="button" disabled={isDetaching} onClick={confirm} className="inline-flex cursor-pointer items-center gap-2 rounded-lg bg-red-600 px-4 py-2 text-sm font-medium text-white hover:bg-red-700 disabled:cursor-not-allowed disabled:opacity-50">
            {isDetaching ? (
              <>
                <span className="h-4 w-4 animate-spin rounded-full border-2 border-white border-t-transparent" aria-hidden />
                Detaching...
              </>
            ) : (
              "Detach Device"
            )}
          </button>
        </div>
      </div>
    </Modal>
  );
}
