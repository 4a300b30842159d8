// The devicePanel slice's state, apart from the slice so its thunks can name it.
import type { AvailableDevice, DeviceLogEntry, PacketData, SavedDevice, SignalQualityUpdate } from "../types";

export type DeviceMode = "raw" | "metric";
export type QualityMode = "strict" | "standard" | "lenient";

/** The selected device: a saved record, or only the three live members when none is saved. */
export type SelectedDevice = Partial<SavedDevice> & Pick<SavedDevice, "status" | "connectionState" | "osStatus">;

export interface DevicePanelState {
  availableDevices: AvailableDevice[];
  savedDevices: SavedDevice[];
  selectedDevice: SelectedDevice | null;
  enableLsl: boolean;
  enableInterpolation: boolean;
  savePacketLossForAttachment: boolean;
  savePacketLossPerRecording: boolean;
  recordingData: PacketData | null;
  dataIsBeingStreamed: boolean;
  outputDirectory: string;
  deviceLogs: DeviceLogEntry[];
  signalDataQuality: Partial<SignalQualityUpdate> | null;
  batteryLevel: number | null;
  firmwareVersion: string | null;
  deviceConfigIsLoading: boolean;
  activeRecording: boolean | null;
  lastConnectingTime: number | null;
  /**
   * Time of the last "connecting" per device id: the 10 s rule applies per device, so one
   * headset starting to attach does not hide another's "disconnected".
   */
  lastConnectingTimes: Record<string, number>;
  deviceToLink: SavedDevice | null;
  deviceMode: DeviceMode | null;
  packetLoss: number | null;
  selectedProtocol: string | null;
  showBluetoothModal: boolean;
  qualityMode: QualityMode;
  showDiagnostics: boolean;
}

export const initialDevicePanelState: DevicePanelState = {
  availableDevices: [],
  savedDevices: [],
  selectedDevice: null,
  enableLsl: true,
  enableInterpolation: true,
  savePacketLossForAttachment: false,
  savePacketLossPerRecording: false,
  recordingData: null,
  dataIsBeingStreamed: false,
  outputDirectory: "",
  deviceLogs: [],
  signalDataQuality: null,
  batteryLevel: null,
  firmwareVersion: null,
  deviceConfigIsLoading: false,
  activeRecording: null,
  lastConnectingTime: null,
  lastConnectingTimes: {},
  deviceToLink: null,
  deviceMode: null,
  packetLoss: null,
  selectedProtocol: null,
  showBluetoothModal: false,
  qualityMode: "standard",
  showDiagnostics: false,
};

