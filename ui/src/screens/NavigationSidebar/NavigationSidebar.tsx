import { useState, type MouseEvent } from "react";
import { Headset, Info, RefreshCw, Settings } from "lucide-react";
import { MAKER_ICON } from "../../constants";
import { DetachDeviceModal } from "../../dialogs/DetachDeviceModal/DetachDeviceModal";
import { SoftwareUpdateModal } from "../../dialogs/SoftwareUpdateModal/SoftwareUpdateModal";
import { useSoftwareUpdate } from "../../hooks/useSoftwareUpdate";
import { useAppSelector } from "../../store/hooks";
import type { SavedDevice } from "../../types";
import { Tooltip } from "../../widgets/Tooltip";

export const DEVICES_TOOLTIPS = {
  none: "View all devices",
  attaching: "Cannot View Devices while attachment process is in progress",
  attached: "Detach current device and return to device list",
} as const;

export interface NavigationSidebarProps {
  onInfoClick?: () => void;
  deviceToLink?: SavedDevice | null;
  onSettingsClick?: () => void;
}

const ROUND = "flex h-10 w-10 items-center justify-center rounded-full";

export function NavigationSidebar({ onInfoClick, deviceToLink, onSettingsClick }: NavigationSidebarProps) {
  const attaching = useAppSelector((s) => s.devicePanel.selectedDevice?.status === "connecting");
  const [detachOpen, setDetachOpen] = useState(false);
  const [detaching, setDetaching] = useState(false);
  const [updateOpen, setUpdateOpen] = useState(false);
  // The bar's own check, apart from the dialog's: it only decides the dot.
  const { updateAvailable } = useSoftwareUpdate();

  const state = !deviceToLink ? "none" : attaching ? "attaching" : "attached";
  const onDevices = (event: MouseEvent) => {
    // A link for the look of it; it never navigates.
    event.preventDefault();
    if (state === "attached") setDetachOpen(true);
  };

  return (
    <nav className="flex h-full w-20 shrink-0 flex-col items-center border-r border-gray-200 bg-white py-4 shadow-flat-sm">
      <img src={MAKER_ICON} alt="Veltrana Logo" className="mb-6 h-10 w-10 rounded-full" />
      <div className="flex flex-col items-center gap-4">
        <div>
          <Tooltip content="About Veltrana Quenza" placement="right">
            <button type="button" aria-label="About" onClick={onInfoClick} className={`${ROUND} cursor-pointer bg-indigo-50 text-indigo-500 hover:bg-indigo-100`}>
              <Info size={24} />
            </button>
          </Tooltip>
        </div>
        <div>
          <Tooltip content={DEVICES_TOOLTIPS[state]} placement="right">
            {state === "none" ? (
              <button type="button" aria-label="Devices" disabled className={`${ROUND} bg-gray-100 text-gray-400 opacity-50`}>
                <Headset size={24} />
              </button>
            ) : (
              <a
                href="devices"
                aria-label="Devices"
                onClick={onDevices}
                className={
                  state === "attaching"
                    ? `${ROUND} cursor-not-allowed bg-gray-100 text-gray-400 opacity-50`
                    : `${ROUND} cursor-pointer bg-red-50 text-red-600 hover:bg-red-100`
                }
              >
                <Headset size={24} />
              </a>
            )}
          </Tooltip>
        </div>
      </div>
      <div className="mt-auto flex flex-col items-center gap-4">
        <div>
          <Tooltip content="Check for updates" placement="right">
            <button type="button" aria-label="Check for updates" onClick={() => setUpdateOpen(true)} className={`${ROUND} relative cursor-pointer bg-gray-100 text-gray-600 hover:bg-gray-200`}>
              <RefreshCw size={24} />
              {updateAvailable && <span data-testid="update-dot" className="absolute top-0 right-0 h-3 w-3 rounded-full border-2 border-white bg-red-500" />}
            </button>
          </Tooltip>
        </div>
        {deviceToLink && (
          <div>
            <Tooltip content="Settings" placement="right">
              <button type="button" aria-label="Settings" onClick={onSettingsClick} className={`${ROUND} cursor-pointer bg-gray-100 text-gray-600 hover:bg-gray-200`}>
                <Settings size={24} />
              </button>
            </Tooltip>
          </div>
        )}
      </div>
      <DetachDeviceModal isOpen={detachOpen} onClose={() => setDetachOpen(false)} isDetaching={detaching} setIsDetaching={setDetaching} />
      <SoftwareUpdateModal isOpen={updateOpen} onClose={() => setUpdateOpen(false)} />
    </nav>
  );
}
