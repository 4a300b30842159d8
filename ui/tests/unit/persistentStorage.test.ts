import { describe, expect, it } from "vitest";
import { PersistentStorage } from "../../src/services/PersistentStorage";
import { createStorageService } from "../../src/services/ShellClient";
import type { SavedDevice } from "../../src/types";
import { deferred, settle, useFakeShell } from "./helpers";
import { savedKR28 } from "../kr28Records.mjs";

const DEFAULT_BYTES =
  '{\n  "config": {\n    "saveToPath": "",\n    "lastSelectedDevice": null,\n    "lastSelectedProtocol": null\n  },\n  "devices": []\n}';

function device(id: string, extra: Partial<SavedDevice> = {}): SavedDevice {
  return savedKR28({ id, name: `Headset ${id}`, enableInterpolation: true, lslStreamName: `Headset ${id} Veltrana Stream`, ...extra });
}

function doc(config: object, devices: unknown[] = []): string {
  return JSON.stringify({ config, devices }, null, 2);
}

const STORED = { saveToPath: "/data/rec", lastSelectedDevice: "AA", lastSelectedProtocol: "ProtocolKR28" };

describe("settings file", () => {
  const ctx = useFakeShell();
  const storage = () => new PersistentStorage();
  const file = () => ctx.shell.appDataFile("storage.json");

  it("first start: no file gives no devices and leaves the default document, byte for byte", async () => {
    await expect(storage().getDevices()).resolves.toEqual([]);
    expect(file()).toBe(DEFAULT_BYTES);
    expect(ctx.shell.appDataFileNames()).toEqual(["storage.json"]);
  });

  it.each([
    ["text that is not JSON", "{ not json"],
    ["JSON without a config object", '{"devices": []}'],
    ["devices that are not an array", '{"config": {}, "devices": {}}'],
    ["a device without an id", '{"config": {}, "devices": [{"name": "x"}]}'],
    ["a bare array", "[]"],
  ])("%s is kept as a backup beside the file and the defaults are used", async (_label, damaged) => {
    ctx.shell.setAppDataFile("storage.json", damaged);
    await expect(storage().getDevices()).resolves.toEqual([]);
    expect(file()).toBe(DEFAULT_BYTES);
    const backups = ctx.shell.appDataFileNames().filter((n) => n !== "storage.json");
    expect(backups).toHaveLength(1);
    expect(backups[0]).toMatch(/^storage\.json\..+\.bak$/);
    expect(ctx.shell.appDataFile(backups[0])).toBe(damaged);
  });

  it("a file that is not UTF-8 is kept byte for byte", async () => {
    const bytes = [...new TextEncoder().encode('{"config": {}, "devices": [{"id": "A'), 0xff, 0xfe, ...new TextEncoder().encode('"}]}')];
    ctx.shell.setAppDataFile("storage.json", bytes);
    await expect(storage().getDevices()).resolves.toEqual([]);
    const [backup] = ctx.shell.appDataFileNames().filter((n) => n !== "storage.json");
    expect(ctx.shell.appDataBytes(backup)).toEqual(bytes);
    expect(file()).toBe(DEFAULT_BYTES);
  });

  it("a damaged file whose backup cannot be made stays as it was", async () => {
    ctx.shell.setAppDataFile("storage.json", "{ not json");
    ctx.shell.fail("plugin:fs|copy_file", "disk full");
    await expect(storage().getDevices()).rejects.toBe("disk full");
    expect(file()).toBe("{ not json");
    expect(ctx.shell.callsOf("plugin:fs|write_text_file")).toHaveLength(0);
  });

  it("a read that fails on an existing file never overwrites the saved devices", async () => {
    const saved = doc(STORED, [device("AA")]);
    ctx.shell.setAppDataFile("storage.json", saved);
    ctx.shell.fail("plugin:fs|read_text_file", "permission denied");
    const s = storage();
    await expect(s.getDevices()).rejects.toBe("permission denied");
    ctx.shell.fail("plugin:fs|read_text_file", "permission denied");
    await expect(s.addDevice(device("BB"))).rejects.toBe("permission denied");
    expect(file()).toBe(saved);
    expect(ctx.shell.callsOf("plugin:fs|write_text_file")).toHaveLength(0);
  });

  it("addDevice appends the members with lastConnected; a known id changes only name and lastConnected", async () => {
    const s = storage();
    await s.addDevice(device("AA"));
    let stored = JSON.parse(file()!);
    expect(Object.keys(stored.devices[0])).toEqual([...Object.keys(device("AA")), "lastConnected"]);
    expect(stored.devices[0].lastConnected).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);

    await s.addDevice(device("AA", { name: "Renamed", protocol: "ProtocolPEXA", enableLsl: false }));
    stored = JSON.parse(file()!);
    expect(stored.devices).toHaveLength(1);
    expect(stored.devices[0]).toMatchObject({ name: "Renamed", protocol: "ProtocolKR28", enableLsl: true });
  });

  it("removeDevice keeps the other devices in order", async () => {
    ctx.shell.setAppDataFile("storage.json", doc(STORED, [device("AA"), device("BB"), device("CC")]));
    await storage().removeDevice("BB");
    expect(JSON.parse(file()!).devices.map((d: SavedDevice) => d.id)).toEqual(["AA", "CC"]);
  });

  it.each([
    [{ lastSelectedDevice: "BB" }, { ...STORED, lastSelectedDevice: "BB" }],
    [{ lastSelectedDevice: null }, { ...STORED, lastSelectedDevice: null }],
    [{ lastSelectedProtocol: "ProtocolTolvar", saveToPath: "/x" }, { saveToPath: "/x", lastSelectedDevice: "AA", lastSelectedProtocol: "ProtocolTolvar" }],
  ])("setConfig(%j) merges over the stored config", async (partial, expected) => {
    ctx.shell.setAppDataFile("storage.json", doc(STORED));
    await storage().setConfig(partial);
    expect(file()).toBe(doc(expected));
  });

  it("getConfig with no folder stored makes Quenza/Recordings on the Desktop and stores its path", async () => {
    const config = await storage().getConfig();
    const expected = `${ctx.shell.desktopDir}/Quenza/Recordings`;
    expect(config).toEqual({ saveToPath: expected, lastSelectedDevice: null, lastSelectedProtocol: null });
    expect(ctx.shell.desktopDirs()).toEqual(["Quenza", "Quenza/Recordings"]);
    expect(file()).toBe(doc(config));
    expect(file()!.endsWith("\n")).toBe(false);
  });

  it("getConfig with a stored folder neither makes a folder nor writes", async () => {
    ctx.shell.setAppDataFile("storage.json", doc(STORED));
    await expect(storage().getConfig()).resolves.toEqual(STORED);
    expect(ctx.shell.calls.map((c) => c.cmd)).toEqual(["plugin:fs|read_text_file"]);
  });

  it.each(["plugin:path|resolve_directory", "plugin:fs|mkdir", "plugin:path|join"])(
    "getConfig fails when %s fails, and stores nothing",
    async (cmd) => {
      ctx.shell.setAppDataFile("storage.json", doc({ ...STORED, saveToPath: "" }));
      ctx.shell.fail(cmd, "no desktop");
      const service = createStorageService(storage());
      await expect(service.getConfig()).rejects.toBe("no desktop");
      expect(ctx.error).toHaveBeenCalledWith("Failed to get config:", "no desktop");
      expect(ctx.shell.callsOf("plugin:fs|write_text_file")).toHaveLength(0);
    },
  );

  it("a failed write is reported to the caller", async () => {
    ctx.shell.setAppDataFile("storage.json", doc(STORED));
    ctx.shell.fail("plugin:fs|write_text_file", "read-only file system");
    const service = createStorageService(storage());
    await expect(service.setConfig({ lastSelectedDevice: "ZZ" })).rejects.toBe("read-only file system");
    expect(ctx.error).toHaveBeenCalledWith(
      '[PersistentStorage]: There was an error when calling "writeStorage": read-only file system',
    );
    expect(ctx.error).toHaveBeenCalledWith("Failed to set config:", "read-only file system");
    expect(JSON.parse(file()!).config.lastSelectedDevice).toBe("AA");
  });

  it("two operations at once both land, the first start included", async () => {
    // Hold the first read so the second operation starts while the first waits.
    const gate = deferred<void>();
    let reads = 0;
    const realRead = (args: any) => {
      const bytes = ctx.shell.appDataBytes(args.path);
      if (bytes === undefined) throw "no such file";
      return bytes;
    };
    ctx.shell.handle("plugin:fs|read_text_file", async (args) => {
      if (reads++ === 0) await gate.promise;
      return realRead(args);
    });
    const s = storage();
    const first = s.addDevice(device("AA"));
    const second = s.setConfig({ lastSelectedDevice: "AA" });
    await settle();
    gate.resolve();
    await Promise.all([first, second]);
    const stored = JSON.parse(file()!);
    expect(stored.devices.map((d: SavedDevice) => d.id)).toEqual(["AA"]);
    expect(stored.config.lastSelectedDevice).toBe("AA");
  });

  it("an operation that fails does not stop the next one", async () => {
    const s = storage();
    ctx.shell.fail("plugin:fs|write_text_file", "busy", 1);
    await expect(s.setConfig({ lastSelectedDevice: "AA" })).rejects.toBe("busy");
    await expect(s.setConfig({ lastSelectedDevice: "BB" })).resolves.toBeUndefined();
    expect(JSON.parse(file()!).config.lastSelectedDevice).toBe("BB");
  });

  it("reads the file anew on every operation", async () => {
    const s = storage();
    ctx.shell.setAppDataFile("storage.json", doc(STORED, [device("AA")]));
    expect((await s.getDevices()).map((d) => d.id)).toEqual(["AA"]);
    ctx.shell.setAppDataFile("storage.json", doc(STORED, [device("BB")]));
    expect((await s.getDevices()).map((d) => d.id)).toEqual(["BB"]);
  });
});
