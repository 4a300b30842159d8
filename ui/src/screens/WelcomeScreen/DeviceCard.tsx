import { useEffect, useState, type MouseEvent } from "react";
import { Blend, Pencil, Podcast, Trash2 } from "lucide-react";
import { PROTOCOL, PROTOCOL_IMAGES, PROTOCOL_LABELS } from "../../constants";
import { TOLVAR_FLAG, useFeatureFlag } from "../../services/featureFlags";
import { setDeviceMode, setDeviceToLink, type DeviceMode } from "../../store/devicePanelSlice";
import { removeDevice, selectDevice, setDeviceConfiguration } from "../../store/devicePanelThunks";
import { useAppDispatch, useAppSelector } from "../../store/hooks";
import { addToast, makeToast } from "../../store/toastsSlice";
import type { SavedDevice } from "../../types";
import { canAttach, offersMetricMode, showsAttachLayer } from "./deviceRules";
import { PlaceholderPicture } from "./PlaceholderPicture";
import { log } from "../../log";

const message = (error: unknown) => (error instanceof Error ? error.message : (error as { message?: string })?.message ?? String(error));

export interface DeviceCardProps {
  device: SavedDevice;
  isConnected: boolean;
  onSelect: (device: SavedDevice) => void;
  onEdit: (event: MouseEvent) => void;
}

function AttachButton({ label, running, enabled, onClick, look }: { label: string; running: boolean; enabled: boolean; onClick: () => void; look: string }) {
  return (
    <button
      type="button"
      disabled={!enabled}
      onClick={(event) => {
        event.stopPropagation();
        onClick();
      }}
      className={`rounded-full px-4 py-2 text-sm font-medium ${enabled ? `cursor-pointer text-white ${look}` : "cursor-not-allowed bg-gray-200 text-gray-400"}`}
    >
      {running ? "Attaching..." : label}
    </button>
  );
}

export function DeviceCard({ device, isConnected, onSelect, onEdit }: DeviceCardProps) {
  const dispatch = useAppDispatch();
  const tolvarFlag = useFeatureFlag(TOLVAR_FLAG);
  const listed = useAppSelector((s) => s.devicePanel.availableDevices.find((d) => d.id === device.id));
  const [attaching, setAttaching] = useState<DeviceMode | null>(null);
  const osConnected = device.osStatus === "Connected";
  const attachable = canAttach(tolvarFlag, device);
  const layer = showsAttachLayer(tolvarFlag, device);
  const image = PROTOCOL_IMAGES[device.protocol];
  const rfcommStatus = listed?.status ?? device.status;

  useEffect(() => {
    log.debug(`[DeviceCard] ${device.name} status:`, {
      id: device.id,
      osStatus: device.osStatus,
      rfcommStatus,
      availableDeviceStatus: rfcommStatus,
      connectionState: device.connectionState,
      isConnected,
    });
  }, [device.name, device.id, device.osStatus, rfcommStatus, device.connectionState, isConnected]);

  const attach = async (mode: DeviceMode) => {
    setAttaching(mode);
    try {
      await dispatch(setDeviceConfiguration({ deviceId: device.id, protocol: device.protocol })).unwrap();
      await dispatch(selectDevice(device.id)).then(
        () => undefined,
        () => undefined,
      );
      // One render for both: no screen is drawn for a device without its mode.
      dispatch(setDeviceToLink(device));
      dispatch(setDeviceMode(mode));
    } catch (error) {
      log.error("Failed to link device:", error);
      dispatch(addToast(makeToast("danger", "Failed to link device: " + message(error))));
    } finally {
      setAttaching(null);
    }
  };

  const remove = async (event: MouseEvent) => {
    event.stopPropagation();
    try {
      await dispatch(removeDevice(device.id)).unwrap();
      dispatch(addToast(makeToast("success", "Successfully removed device: " + device.name)));
    } catch (error) {
      dispatch(addToast(makeToast("danger", "Failed to remove device: " + message(error))));
    }
  };

  const copyAddress = async (event: MouseEvent) => {
    event.stopPropagation();
    try {
      await navigator.clipboard.writeText(device.id);
      dispatch(addToast(makeToast("info", "MAC address copied to clipboard")));
    } catch (error) {
      log.error("Failed to copy text: ", error);
      dispatch(addToast(makeToast("danger", "Failed to copy MAC address")));
    }
  };

  const marker = "flex items-center gap-1";
  return (
    <div
      data-testid="device-card"
      data-device-id={device.id}
      onClick={() => onSelect(device)}
      className={`group relative flex h-[300px] flex-col overflow-hidden rounded-xl border border-gray-200 bg-white hover:border-blue-300 ${
        layer ? "cursor-pointer hover:shadow-flat-lg" : "cursor-not-allowed"
      }`}
    >
      <button type="button" aria-label="Edit device" onClick={onEdit} className="absolute top-2 left-2 z-30 flex h-8 w-8 cursor-pointer items-center justify-center rounded-full bg-white text-gray-500 shadow-flat-sm hover:text-blue-600">
        <Pencil size={16} />
      </button>
      <button type="button" aria-label="Remove device" onClick={remove} className="absolute top-2 right-2 z-30 flex h-8 w-8 cursor-pointer items-center justify-center rounded-full bg-white text-gray-500 shadow-flat-sm hover:text-red-600">
        <Trash2 size={16} />
      </button>
      {device.protocol === PROTOCOL.KR28 && !osConnected && <div data-testid="card-veil" className="absolute inset-0 z-10 bg-gray-400/40" />}
      <div className="flex h-36 items-center justify-center bg-gradient-to-b from-blue-50 to-white sm:h-40">
        {image ? <img src={image} alt={device.name} className="h-24 object-contain sm:h-28" /> : <PlaceholderPicture name={device.name} />}
      </div>
      <div className="flex flex-1 flex-col px-4 pb-3">
        <h3 className="truncate text-lg font-semibold text-gray-900">{device.name}</h3>
        <div className="text-sm text-gray-600">
          Protocol: <span className="font-medium">{PROTOCOL_LABELS[device.protocol] ?? "Not Set"}</span>
        </div>
        <div className="text-sm text-gray-600">
          MAC:{" "}
          <button type="button" onClick={copyAddress} className="relative z-30 cursor-pointer rounded px-1 font-mono text-xs hover:bg-yellow-100">
            {device.id}
          </button>
        </div>
        <div className="mt-auto flex items-center gap-3 border-t border-gray-100 pt-2 text-xs text-gray-600">
          <span className={marker}>
            <span data-testid="os-dot" className={`h-2 w-2 rounded-full ${osConnected ? "bg-green-500" : "bg-gray-400"}`} />
            OS
          </span>
          <span className="h-3 w-px bg-gray-200" />
          <span className={marker}>
            <Podcast size={14} className={device.enableLsl ? "text-blue-500" : "text-gray-400"} />
            LSL
          </span>
          <span className="h-3 w-px bg-gray-200" />
          <span className={marker}>
            <Blend size={14} className={device.enableInterpolation ? "text-emerald-500" : "text-gray-400"} />
            Interpolation
          </span>
        </div>
      </div>
      {layer && (
        <div data-testid="attach-layer" className="pointer-events-none absolute inset-0 z-20 group-hover:pointer-events-auto">
          <div className="flex h-full w-full items-center justify-center gap-3 bg-white/40 opacity-0 backdrop-blur-sm transition-opacity duration-200 group-hover:opacity-100">
            <AttachButton label="Raw Mode" running={attaching === "raw"} enabled={attachable && attaching === null} onClick={() => attach("raw")} look="bg-gray-700 hover:bg-gray-800" />
            {offersMetricMode(device) && (
              <AttachButton label="Metric Mode" running={attaching === "metric"} enabled={attachable && attaching === null} onClick={() => attach("metric")} look="bg-blue-600 hover:bg-blue-700" />
            )}
          </div>
        </div>
      )}
    </div>
  );
}
