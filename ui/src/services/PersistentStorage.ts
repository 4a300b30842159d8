// The interface's own settings and saved devices, in "storage.json" of the
// application-data folder, reached only through the path and fs plug-ins.
import { BaseDirectory, fs, path } from "../bridge/plugins";
import { APP_NAME } from "../constants";
import { nowIso } from "../ids";
import type { SavedDevice, StorageDocument, StoredConfig } from "../types";
import { log } from "../log";

export const STORAGE_FILENAME = "storage.json";
const RECORDINGS_FOLDER = "Recordings";
const CONFIG_KEYS: readonly (keyof StoredConfig)[] = ["saveToPath", "lastSelectedDevice", "lastSelectedProtocol"];

export function defaultDocument(): StorageDocument {
  return {
    config: { saveToPath: "", lastSelectedDevice: null, lastSelectedProtocol: null },
    devices: [],
  };
}

export function serializeDocument(document: StorageDocument): string {
  return JSON.stringify({ config: orderConfig(document.config), devices: document.devices }, null, 2);
}

/** Known config members first, in their fixed order; anything else the file held after them. */
function orderConfig(config: StoredConfig): StoredConfig {
  const ordered: Record<string, unknown> = {};
  for (const key of CONFIG_KEYS) if (key in config) ordered[key] = config[key];
  for (const [key, value] of Object.entries(config)) if (!(key in ordered)) ordered[key] = value;
  return ordered as unknown as StoredConfig;
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function hasDocumentShape(value: unknown): value is StorageDocument {
  return (
    isPlainObject(value) &&
    isPlainObject(value.config) &&
    Array.isArray(value.devices) &&
    value.devices.every((d) => isPlainObject(d) && typeof d.id === "string")
  );
}

/** The document in the file's bytes, or nothing when they are not UTF-8 JSON of the document's shape. */
function parseDocument(bytes: Uint8Array): StorageDocument | undefined {
  try {
    const parsed: unknown = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(bytes));
    return hasDocumentShape(parsed) ? parsed : undefined;
  } catch {
    return undefined;
  }
}

function errorMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** Backup name beside the file, unique per moment so an earlier backup is never replaced. */
function backupName(): string {
  return `${STORAGE_FILENAME}.${nowIso().replace(/[:.]/g, "-")}.bak`;
}

export class PersistentStorage {
  readonly filename = STORAGE_FILENAME;
  readonly storageDirectory = BaseDirectory.AppData;

  // Every operation reads, changes and writes the whole file; running them one
  // after another keeps two overlapping ones from losing each other's change.
  private queue: Promise<unknown> = Promise.resolve();

  private exclusive<T>(operation: () => Promise<T>): Promise<T> {
    const run = this.queue.then(operation, operation);
    this.queue = run.catch(() => undefined);
    return run;
  }

  readStorage(): Promise<StorageDocument> {
    return this.exclusive(() => this.read());
  }

  writeStorage(document: StorageDocument): Promise<void> {
    return this.exclusive(() => this.write(document));
  }

  getDevices(): Promise<SavedDevice[]> {
    return this.exclusive(async () => (await this.read()).devices);
  }

  addDevice(device: SavedDevice): Promise<void> {
    return this.exclusive(async () => {
      const document = await this.read();
      const now = nowIso();
      const saved = document.devices.find((d) => d.id === device.id);
      if (saved) {
        saved.name = device.name;
        saved.lastConnected = now;
      } else {
        const { lastConnected: _ignored, ...members } = device;
        document.devices.push({ ...members, lastConnected: now });
      }
      await this.write(document);
    });
  }

  /** Drops the saved record of the device's id and appends the new one, in one write. */
  replaceDevice(device: SavedDevice): Promise<void> {
    return this.exclusive(async () => {
      const document = await this.read();
      const { lastConnected: _ignored, ...members } = device;
      document.devices = document.devices.filter((d) => d.id !== device.id);
      document.devices.push({ ...members, lastConnected: nowIso() });
      await this.write(document);
    });
  }

  removeDevice(id: string): Promise<void> {
    return this.exclusive(async () => {
      const document = await this.read();
      document.devices = document.devices.filter((d) => d.id !== id);
      await this.write(document);
    });
  }

  setConfig(partial: Partial<StoredConfig>): Promise<void> {
    return this.exclusive(() => this.mergeConfig(partial));
  }

  getConfig(): Promise<StoredConfig> {
    return this.exclusive(async () => {
      const document = await this.read();
      if (!document.config.saveToPath) {
        const desktop = await path.resolveDirectory(BaseDirectory.Desktop);
        await fs.mkdir(`${APP_NAME}/${RECORDINGS_FOLDER}`, { baseDir: BaseDirectory.Desktop, recursive: true });
        const saveToPath = await path.join(desktop, APP_NAME, RECORDINGS_FOLDER);
        document.config.saveToPath = saveToPath;
        await this.mergeConfig({ saveToPath });
      }
      return document.config;
    });
  }

  private async mergeConfig(partial: Partial<StoredConfig>): Promise<void> {
    const document = await this.read();
    document.config = { ...document.config, ...partial };
    await this.write(document);
  }

  private async read(): Promise<StorageDocument> {
    const options = { baseDir: this.storageDirectory };
    let bytes: Uint8Array;
    try {
      bytes = await fs.readTextFileBytes(this.filename, options);
    } catch (error) {
      // Only a file that is not there yet is a first start. Any other failed
      // read leaves the file alone: writing defaults would drop saved devices.
      if (await fs.exists(this.filename, options).catch(() => true)) throw error;
      const fresh = defaultDocument();
      await this.write(fresh);
      return fresh;
    }
    const parsed = parseDocument(bytes);
    if (parsed) return parsed;
    // A damaged file is copied aside byte for byte before the defaults replace
    // it; should the copy fail, the file stays as it is.
    const backup = backupName();
    await fs.copyFile(this.filename, backup, { fromPathBaseDir: this.storageDirectory, toPathBaseDir: this.storageDirectory });
    log.error(`[PersistentStorage]: ${this.filename} is not a settings document; kept it as ${backup} and started from the defaults`);
    const fresh = defaultDocument();
    await this.write(fresh);
    return fresh;
  }

  private async write(document: StorageDocument): Promise<void> {
    try {
      await fs.writeTextFile(this.filename, serializeDocument(document), { baseDir: this.storageDirectory });
    } catch (error) {
      log.error(`[PersistentStorage]: There was an error when calling "writeStorage": ${errorMessage(error)}`);
      // The caller must learn that nothing was saved.
      throw error;
    }
  }
}
