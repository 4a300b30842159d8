import { useEffect, useMemo, useRef, useState, type MouseEvent } from "react";
import { AboutModal } from "../../dialogs/AboutModal/AboutModal";
import { AddDeviceModal, BluetoothPermissionModal } from "./deferredDialogs";
import { useBluetoothPermission } from "../../hooks/useBluetoothPermission";
import { devicePanelSelectors } from "../../store/devicePanelSlice";
import { useAppSelector } from "../../store/hooks";
import type { SavedDevice } from "../../types";
import { NavigationSidebar } from "../NavigationSidebar/NavigationSidebar";
import { AddDeviceTile } from "./AddDeviceTile";
import { ErrorBoundary } from "../../widgets/ErrorBoundary";
import { DeviceCard } from "./DeviceCard";
import { cardKey, orderCards } from "./deviceRules";
import { log } from "../../log";

function useSelectionLog(savedDevices: SavedDevice[], selected: SavedDevice | null, setSelected: (d: SavedDevice) => void) {
  useEffect(() => {
    log.debug(
      "[WelcomeScreen] savedDevices updated:",
      savedDevices.map(({ id, name, osStatus, status, connectionState }) => ({ id, name, osStatus, status, connectionState })),
    );
    if (!selected) return;
    const current = savedDevices.find((d) => d.id === selected.id);
    if (current && (current.osStatus !== selected.osStatus || current.status !== selected.status)) {
      log.debug("[WelcomeScreen] Selected device status changed:", {
        id: current.id,
        oldOsStatus: selected.osStatus,
        newOsStatus: current.osStatus,
        oldStatus: selected.status,
        newStatus: current.status,
      });
      setSelected(current);
    }
    // Only a change of the saved list is reported.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [savedDevices]);
}

export function WelcomeScreen() {
  const savedDevices = useAppSelector(devicePanelSelectors.selectSavedDevices);
  const availableDevices = useAppSelector(devicePanelSelectors.selectAvailableDevices);
  const showBluetoothModal = useAppSelector(devicePanelSelectors.selectShowBluetoothModal);
  const { openBluetoothSettings } = useBluetoothPermission();
  const [addOpen, setAddOpen] = useState(false);
  const [aboutOpen, setAboutOpen] = useState(false);
  const [selected, setSelected] = useState<SavedDevice | null>(null);
  const [toEdit, setToEdit] = useState<SavedDevice | null>(null);
  const mainArea = useRef<HTMLElement>(null);
  useSelectionLog(savedDevices, selected, setSelected);

  const ordered = useMemo(() => orderCards(savedDevices), [savedDevices]);
  const savedIds = new Set(savedDevices.map((d) => d.id));
  const nothingToAdd = !availableDevices.some((d) => !savedIds.has(d.id));

  const closeAdd = () => {
    setAddOpen(false);
    setToEdit(null);
  };
  const edit = (device: SavedDevice) => (event: MouseEvent) => {
    event.stopPropagation();
    setToEdit(device);
    setAddOpen(true);
  };

  return (
    <div className="flex h-screen bg-gray-50">
      <NavigationSidebar deviceToLink={null} onInfoClick={() => setAboutOpen(true)} />
      <main
        ref={mainArea}
        onClick={(event) => {
          if (event.target === mainArea.current || event.target === event.currentTarget.firstElementChild) setSelected(null);
        }}
        className="flex-1 overflow-y-auto p-4 pb-24 sm:p-6 md:p-8"
      >
        <ErrorBoundary name="WelcomeScreen">
          <div className="grid grid-cols-1 gap-4 sm:grid-cols-2 sm:gap-5 md:gap-6 lg:grid-cols-3 xl:grid-cols-4 2xl:grid-cols-5">
            {ordered.map((device) => (
              <DeviceCard key={cardKey(device)} device={device} isConnected={device.status === "connected"} onSelect={setSelected} onEdit={edit(device)} />
            ))}
            <AddDeviceTile disabled={nothingToAdd} onClick={() => setAddOpen(true)} />
          </div>
        </ErrorBoundary>
      </main>
      <AddDeviceModal isOpen={addOpen} onClose={closeAdd} closeModal={closeAdd} deviceToEdit={toEdit} />
      <AboutModal isOpen={aboutOpen} onClose={() => setAboutOpen(false)} />
      <BluetoothPermissionModal isOpen={showBluetoothModal} onOpenSettings={openBluetoothSettings} />
    </div>
  );
}
