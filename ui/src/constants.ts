// Identity and tables the whole interface shares.
import type { LogLevel, ProtocolName } from "./types";

export const APP_NAME = "Quenza";
export const APP_VERSION = "1.1.3";
export const APP_IDENTIFIER = "com.quenza";
export const MAIN_WINDOW = "main";

export const PROTOCOL = {
  TOLVAR: "ProtocolTolvar",
  KR28: "ProtocolKR28",
  PEXA: "ProtocolPEXA",
} as const satisfies Record<string, ProtocolName>;

export const PROTOCOL_LABELS: Record<string, string> = {
  [PROTOCOL.TOLVAR]: "Tolvar Protocol",
  [PROTOCOL.KR28]: "KR28 Protocol",
  [PROTOCOL.PEXA]: "PEXA Protocol",
};

export const PROTOCOL_IMAGES: Record<string, string> = {
  [PROTOCOL.TOLVAR]: "/assets/tolvar-headset-1dxvqu0b.png",
  [PROTOCOL.KR28]: "/assets/kr28-headset-Dmj4NZKj.png",
  [PROTOCOL.PEXA]: "/assets/pexa-headset-ZN8-w_F7.png",
};

export const MAKER_ICON = "/assets/veltrana-icon-BTAjpiyN.png";
export const BRAND_LOGO = "/assets/brand-logo-BUM7Z-Lf.svg";

export const DEFAULT_STREAM_NAME = "Veltrana Stream";

export function createStreamName(deviceName: string): string {
  return `${deviceName} ${DEFAULT_STREAM_NAME}`;
}

export const LOG_LEVELS: readonly LogLevel[] = ["TRACE", "DEBUG", "INFO"];

/** Shell events the page listens to. */
export const EVENTS = {
  DEVICE_DATA: "device-data-update",
  DEVICE_STATUS: "device-status-update",
  SIGNAL_QUALITY: "signal-quality-update",
  BATTERY_LEVEL: "battery-level-update",
  FIRMWARE_VERSION: "firmware-version-update",
  NOTIFICATIONS: "notifications",
} as const;
