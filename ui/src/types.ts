// Records the page exchanges with the shell and keeps in its store and settings file.

export type ProtocolName = "ProtocolTolvar" | "ProtocolKR28" | "ProtocolPEXA";
export type LogLevel = "TRACE" | "DEBUG" | "INFO";

/** An entry of "get_devices", in the shell's own keys. */
export interface Device {
  id: string;
  name: string;
  status: string;
  protocol: string;
  connection_state: string;
  os_status: string;
}

export interface ConnectionOptions {
  enableLsl?: boolean;
  enableInterpolation?: boolean;
  enableDcOffset?: boolean;
  savePacketLossForAttachment?: boolean;
  savePacketLossPerRecording?: boolean;
  lslStreamName?: string;
  protocol?: string;
  connectionType?: string;
  sessionType?: string;
}

export type PacketData = Record<string, number | string>;

export type NotificationType = "info" | "warning" | "error" | "success";

export interface NotificationMessage {
  type: NotificationType | string;
  message: string;
  timestampMs?: number;
}

export type StatusLineType = "info" | "warning" | "error";

export interface DeviceStatusUpdate {
  content: string;
  timestamp: string;
  type: StatusLineType;
}

export type QualityClass = "best" | "good" | "acceptable" | "bad";
export type SignalQualityUpdate = Record<string, QualityClass>;

export interface BatteryLevelUpdate {
  device_id: string;
  battery_level: number;
  timestamp: string;
}

export interface FirmwareVersionUpdate {
  device_id: string;
  firmware_version: string;
}

export interface DiscoveredCharacteristic {
  uuid: string;
  service: string;
  props: string;
}

/** A device of the last device list, as the store keeps it. */
export interface AvailableDevice {
  id: string;
  name: string;
  status: string;
  protocol: string;
  osStatus: string;
  connectionState: string;
}

/** A headset saved with its attach options; `protocol` is the chosen one. */
export interface SavedDevice extends AvailableDevice {
  enableLsl: boolean;
  enableInterpolation: boolean;
  enableDcOffset: boolean;
  savePacketLossForAttachment: boolean;
  savePacketLossPerRecording: boolean;
  lslStreamName: string;
  lastConnected?: string;
}

export interface StoredConfig {
  saveToPath: string;
  lastSelectedDevice: string | null;
  lastSelectedProtocol: string | null;
}

export interface StorageDocument {
  config: StoredConfig;
  devices: SavedDevice[];
}

export type DeviceLogType = "info" | "warning" | "error";

export interface DeviceLogEntry {
  id: string;
  timestamp: string;
  content: string;
  type: DeviceLogType;
}

export type ToastType = "info" | "success" | "warning" | "danger";

export interface Toast {
  id: string | number;
  type: ToastType;
  message: string;
}
