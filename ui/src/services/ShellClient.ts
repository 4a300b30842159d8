// The interface's gateway to the shell: wrappers around its commands and the
// settings file. Two failure policies: "pass on" writes the failure text and
// rejects with the same error; "answer" writes it and resolves with a fallback.
import { invoke } from "../bridge/ipc";
import { dialog, type OpenDialogOptions } from "../bridge/plugins";
import type {
  ConnectionOptions,
  Device,
  DiscoveredCharacteristic,
  LogLevel,
  SavedDevice,
  StoredConfig,
} from "../types";
import { PersistentStorage } from "./PersistentStorage";
import { shellText } from "./shellText";
import { log } from "../log";

async function passOn<T>(call: Promise<T>, failureText?: string): Promise<T> {
  try {
    return await call;
  } catch (error) {
    if (failureText !== undefined) log.error(failureText, error);
    throw error;
  }
}

async function answer<T>(call: Promise<T>, failureText: string, fallback: T): Promise<T> {
  try {
    return await call;
  } catch (error) {
    log.error(failureText, error);
    return fallback;
  }
}

const DEVICE_KEYS = ["id", "name", "status", "protocol", "connection_state", "os_status"] as const;

/**
 * The device list as the page can show it: an entry that is no object or has no text id is
 * dropped with a console line; other fields that are not text are left out.
 */
export function listedDevices(answer: unknown): Device[] {
  if (!Array.isArray(answer)) {
    log.error("[ShellClient] The device list is not a list:", answer);
    return [];
  }
  const devices: Device[] = [];
  for (const entry of answer) {
    const fields = typeof entry === "object" && entry !== null ? (entry as Record<string, unknown>) : null;
    if (fields === null || shellText(fields.id) === null) {
      log.error("[ShellClient] Dropped a listed device without a text id:", entry);
      continue;
    }
    const device: Record<string, string> = {};
    for (const key of DEVICE_KEYS) {
      const text = shellText(fields[key]);
      if (text !== null) device[key] = text;
    }
    devices.push(device as unknown as Device);
  }
  return devices;
}

export const bluetoothService = {
  connect(deviceId: string, options: ConnectionOptions): Promise<boolean> {
    return passOn(invoke<boolean>("connect_device", { deviceId, options }), "Failed to connect to Bluetooth device:");
  },
  disconnect(deviceId: string): Promise<boolean> {
    return passOn(invoke<boolean>("disconnect_device", { deviceId }), "Failed to disconnect from Bluetooth device:");
  },
  async devices(): Promise<Device[]> {
    return listedDevices(await passOn(invoke<unknown>("get_devices", {}), "Failed to get devices:"));
  },
};

export const logLevelService = {
  setLogLevel(level: LogLevel): Promise<null> {
    return passOn(invoke<null>("set_log_level", { level }), "Failed to set log level:");
  },
  getLogLevel(): Promise<LogLevel> {
    return passOn(invoke<LogLevel>("get_log_level", {}), "Failed to get log level:");
  },
};

export const deviceService = {
  setDeviceProtocol(deviceId: string, protocol: string): Promise<boolean> {
    return answer(
      invoke<boolean>("set_device_protocol", { deviceId, protocol }),
      `Failed to update protocol for deviceId ${deviceId}: `,
      false,
    );
  },
  startRecording(deviceId: string, path: string, sessionName: string): Promise<boolean> {
    return answer(
      invoke<boolean>("start_recording", { deviceId, path, sessionName }),
      `Failed to start recording for deviceId ${deviceId}: `,
      false,
    );
  },
  stopRecording(deviceId: string): Promise<boolean> {
    return answer(
      invoke<boolean>("stop_recording", { deviceId }),
      `Failed to stop recording for deviceId ${deviceId}: `,
      false,
    );
  },
  bleWriteCharacteristic(deviceId: string, charUuid: string, bytes: number[]): Promise<boolean> {
    return answer(
      invoke<boolean>("ble_write_characteristic", { deviceId, charUuid, bytes }),
      `Failed to write to characteristic ${charUuid}:`,
      false,
    );
  },
  getBleCharacteristics(deviceId: string): Promise<DiscoveredCharacteristic[]> {
    return answer(
      invoke<DiscoveredCharacteristic[]>("get_ble_characteristics", { deviceId }),
      "Failed to get BLE characteristics:",
      [],
    );
  },
  bleSubscribeCharacteristic(deviceId: string, charUuid: string): Promise<boolean> {
    return answer(
      invoke<boolean>("ble_subscribe_characteristic", { deviceId, charUuid }),
      `Failed to subscribe to characteristic ${charUuid}:`,
      false,
    );
  },
  runDeviceCommand(deviceId: string | null, command: string, args: number[] = []): Promise<number[]> {
    return passOn(
      invoke<number[]>("run_device_command", { deviceId, command, args }),
      `Failed to run device command "${command}":`,
    );
  },
};

export const appService = {
  getVersion(): Promise<string> {
    return passOn(invoke<string>("get_version", {}));
  },
  /** Restarts the application; the process plug-in is loaded on first use, after an installed update. */
  async relaunch(): Promise<null> {
    const { relaunch } = await import("../bridge/process");
    return relaunch();
  },
};

export const dialogService = {
  /** The chosen path (a list when several may be chosen), or null when the user cancels. */
  open(options: OpenDialogOptions): Promise<string | string[] | null> {
    return passOn(dialog.open(options));
  },
};

export const windowService = {
  setTitleWithVersion(): Promise<null> {
    return passOn(invoke<null>("set_window_title_with_version", {}));
  },
};

export const permissionService = {
  getBluetoothPermissionStatus(): Promise<string> {
    return passOn(invoke<string>("get_bluetooth_permission_status", {}));
  },
  requestBluetoothPermission(): Promise<null> {
    return passOn(invoke<null>("request_bluetooth_permission", {}));
  },
  openBluetoothSettings(): Promise<null> {
    return passOn(invoke<null>("open_bluetooth_settings", {}));
  },
};

export function createStorageService(storage: PersistentStorage) {
  return {
    addDevice: (device: SavedDevice): Promise<void> => passOn(storage.addDevice(device)),
    getDevices: (): Promise<SavedDevice[]> => passOn(storage.getDevices()),
    replaceDevice: (device: SavedDevice): Promise<void> => passOn(storage.replaceDevice(device)),
    removeDevice: (deviceId: string): Promise<void> => passOn(storage.removeDevice(deviceId)),
    setConfig: (partial: Partial<StoredConfig>): Promise<void> =>
      passOn(storage.setConfig(partial), "Failed to set config:"),
    getConfig: (): Promise<StoredConfig> => passOn(storage.getConfig(), "Failed to get config:"),
  };
}

/** The page's one settings file instance. */
export const persistentStorage = new PersistentStorage();
export const storageService = createStorageService(persistentStorage);

export type StorageService = ReturnType<typeof createStorageService>;

export const ShellClient = {
  bluetoothService,
  logLevelService,
  deviceService,
  storageService,
  appService,
  windowService,
  permissionService,
  dialogService,
};
