// A stand-in for the native shell, installed on the page's window before the
// page's code runs: it answers the page bridge's postMessage like the real
// shell does, keeps an application-data folder and a Desktop in memory, pushes
// events, records every call, fails calls on request and refuses every plug-in
// key that window "main" is not granted.
//
// It shares no code with the page (types only), so the browser tests can
// bundle it into one script for Playwright's addInitScript.
import type { UpdateRecord } from "../src/bridge/updater";
import type { Device, DiscoveredCharacteristic } from "../src/types";

export type FakeDevice = Device;

export interface FakeCall {
  cmd: string;
  args: Record<string, any>;
}

export interface FakeShellOptions {
  appDataDir?: string;
  desktopDir?: string;
  /** Files of the application-data folder, by name relative to it. */
  appDataFiles?: Record<string, string>;
  devices?: FakeDevice[];
  /** Answers of run_device_command by command name; a name not listed gets no bytes, as the library answers. */
  commandReplies?: Record<string, number[]>;
  /** The answer of get_ble_characteristics. */
  characteristics?: DiscoveredCharacteristic[];
}

/** What "plugin:updater|check" offers: null for nothing newer. */
export type FakeUpdate = UpdateRecord;

export type FakeHandler = (args: Record<string, any>, call: FakeCall) => unknown;

interface Failure {
  message: string;
  times: number;
}

interface EventListener {
  event: string;
  handler: number;
}

// Plug-in commands granted to window "main", by group.
const GRANTED: Record<string, string[]> = {
  app: ["bundle_type", "identifier", "name", "register_listener", "remove_listener", "version", "shell_version"],
  event: ["emit", "emit_to", "listen", "unlisten"],
  image: ["from_bytes", "from_path", "new", "rgba", "size"],
  menu: [
    "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
    "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_window_menu",
    "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text", "text",
  ],
  path: ["basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"],
  resources: ["close"],
  tray: [
    "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu", "set_show_menu_on_left_click",
    "set_temp_dir_path", "set_title", "set_tooltip", "set_visible",
  ],
  webview: ["get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"],
  window: [
    "available_monitors", "current_monitor", "cursor_position", "get_all_windows", "inner_position", "inner_size",
    "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
    "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible",
    "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "scale_factor", "set_fullscreen", "theme",
    "title",
  ],
  dialog: ["open"],
  fs: [
    "copy_file", "create", "exists", "ftruncate", "mkdir", "read_dir", "read_file", "read_text_file",
    "read_text_file_lines", "read_text_file_lines_next", "remove", "rename", "truncate", "write", "write_file",
    "write_text_file",
  ],
  opener: ["open_url", "reveal_item_in_dir"],
  process: ["exit", "restart"],
  updater: ["check", "download", "download_and_install", "install"],
};

export const GRANTED_KEYS: ReadonlySet<string> = new Set(
  Object.entries(GRANTED).flatMap(([group, commands]) => commands.map((c) => `plugin:${group}|${c}`)),
);

const APP_DATA = 14;
const DESKTOP = 18;
const VERSION = "1.1.3";

function normalize(p: string): string {
  const out: string[] = [];
  for (const part of p.split("/")) {
    if (part === "" || part === ".") continue;
    if (part === "..") out.pop();
    else out.push(part);
  }
  return "/" + out.join("/");
}

function parentOf(p: string): string {
  return normalize(p + "/..");
}

/** Byte arguments outside 0..255 are refused before the command runs, as the shell does. */
function checkBytes(key: string, value: unknown): void {
  if (!Array.isArray(value) || !value.every((b) => Number.isInteger(b) && b >= 0 && b <= 255)) {
    throw `invalid argument "${key}": expected byte values 0..255`;
  }
}

function clone<T>(value: T): T {
  return value === undefined ? value : JSON.parse(JSON.stringify(value));
}

export function installFakeShell(win: Window = window, options: FakeShellOptions = {}) {
  const appDataDir = normalize(options.appDataDir ?? "/home/tester/.local/share/com.quenza");
  const desktopDir = normalize(options.desktopDir ?? "/home/tester/Desktop");
  // File contents as bytes, so a test can plant a file that is not UTF-8.
  const files = new Map<string, Uint8Array>();
  const encode = (text: string) => new TextEncoder().encode(text);
  const dirs = new Set<string>();
  for (const root of [appDataDir, desktopDir]) {
    for (let d = root; ; d = parentOf(d)) {
      dirs.add(d);
      if (d === "/") break;
    }
  }
  for (const [name, text] of Object.entries(options.appDataFiles ?? {})) files.set(normalize(`${appDataDir}/${name}`), encode(text));

  const calls: FakeCall[] = [];
  const failures = new Map<string, Failure>();
  const handlers = new Map<string, FakeHandler>();
  const listeners = new Map<number, EventListener>();
  let nextEventId = 1;

  const state = {
    devices: clone(options.devices ?? []) as FakeDevice[],
    logLevel: "INFO",
    windowTitle: "Quenza",
    bluetoothPermission: "granted",
    dialogAnswer: null as string | string[] | null,
    update: null as FakeUpdate | null,
    // The download that "plugin:updater|download_and_install" reports: "Started", one "Progress" per chunk, "Finished".
    download: { contentLength: 300 as number | null, chunks: [100, 200] },
    installedVersion: null as string | null,
    commandReplies: clone(options.commandReplies ?? {}) as Record<string, number[]>,
    characteristics: clone(options.characteristics ?? []) as DiscoveredCharacteristic[],
    bleWriteAnswer: true,
    bleSubscribeAnswer: true,
    /** Rows the recording file lacks when a modelled stop ends the recording. */
    rowsLostAtStop: 0,
  };

  function within(p: string, root: string): boolean {
    return p === root || p.startsWith(root + "/");
  }

  function resolvePath(given: unknown, opts: any): string {
    const raw = String(given ?? "");
    const base = opts?.baseDir;
    let full: string;
    if (base === APP_DATA) full = normalize(`${appDataDir}/${raw}`);
    else if (base === DESKTOP) full = normalize(`${desktopDir}/${raw}`);
    else if (base === undefined && raw.startsWith("/")) full = normalize(raw);
    else throw `forbidden path: ${raw}`;
    if (!within(full, appDataDir) && !within(full, desktopDir)) throw `forbidden path: ${raw}`;
    return full;
  }

  const commands: Record<string, FakeHandler> = {
    // Own commands of the shell.
    get_devices: () => state.devices,
    connect_device: () => true,
    disconnect_device: () => true,
    start_recording: () => true,
    stop_recording: () => true,
    set_device_protocol: (a) => {
      const device = state.devices.find((d) => d.id === a.deviceId);
      if (device) device.protocol = String(a.protocol);
      return true;
    },
    run_device_command: (a) => {
      checkBytes("args", a.args);
      return Object.hasOwn(state.commandReplies, a.command) ? state.commandReplies[a.command] : [];
    },
    get_ble_characteristics: () => state.characteristics,
    ble_write_characteristic: (a) => {
      checkBytes("bytes", a.bytes);
      return state.bleWriteAnswer;
    },
    ble_subscribe_characteristic: () => state.bleSubscribeAnswer,
    get_log_level: () => state.logLevel,
    set_log_level: (a) => {
      state.logLevel = ["TRACE", "DEBUG", "INFO"].includes(a.level) ? a.level : "INFO";
      return null;
    },
    get_version: () => VERSION,
    set_window_title_with_version: () => {
      state.windowTitle = `${state.windowTitle} v${VERSION}`;
      return null;
    },
    get_bluetooth_permission_status: () => state.bluetoothPermission,
    request_bluetooth_permission: () => null,
    open_bluetooth_settings: () => null,

    // Plug-in commands the page uses.
    "plugin:event|listen": (a) => {
      const eventId = nextEventId++;
      listeners.set(eventId, { event: String(a.event), handler: Number(a.handler) });
      return eventId;
    },
    "plugin:event|unlisten": (a) => {
      listeners.delete(Number(a.eventId));
      return null;
    },
    "plugin:path|resolve_directory": (a) => {
      if (a.directory === APP_DATA) return appDataDir;
      if (a.directory === DESKTOP) return desktopDir;
      throw `unknown base directory: ${a.directory}`;
    },
    "plugin:path|join": (a) => normalize((a.paths as string[]).join("/")),
    "plugin:fs|exists": (a) => {
      const p = resolvePath(a.path, a.options);
      return files.has(p) || dirs.has(p);
    },
    "plugin:fs|mkdir": (a) => {
      const p = resolvePath(a.path, a.options);
      if (files.has(p)) throw `not a directory: ${p}`;
      if (a.options?.recursive) {
        for (let d = p; !dirs.has(d); d = parentOf(d)) dirs.add(d);
        return null;
      }
      if (dirs.has(p)) throw `directory exists: ${p}`;
      if (!dirs.has(parentOf(p))) throw `no such directory: ${parentOf(p)}`;
      dirs.add(p);
      return null;
    },
    "plugin:fs|read_text_file": (a) => {
      const p = resolvePath(a.path, a.options);
      const bytes = files.get(p);
      if (bytes === undefined) throw `no such file: ${p}`;
      return Array.from(bytes);
    },
    "plugin:fs|write_text_file": (a) => {
      const p = resolvePath(a.path, a.options);
      if (typeof a.data !== "string") throw "write_text_file: data must be a text";
      if (!dirs.has(parentOf(p))) throw `no such directory: ${parentOf(p)}`;
      if (dirs.has(p)) throw `is a directory: ${p}`;
      files.set(p, encode(a.data));
      return null;
    },
    "plugin:fs|copy_file": (a) => {
      const from = resolvePath(a.fromPath, { baseDir: a.options?.fromPathBaseDir });
      const to = resolvePath(a.toPath, { baseDir: a.options?.toPathBaseDir });
      const bytes = files.get(from);
      if (bytes === undefined) throw `no such file: ${from}`;
      if (!dirs.has(parentOf(to))) throw `no such directory: ${parentOf(to)}`;
      files.set(to, bytes.slice());
      return null;
    },
    "plugin:dialog|open": () => state.dialogAnswer,
    "plugin:updater|check": () => clone(state.update),
    "plugin:updater|download_and_install": (a) => {
      const channel = String(a.onEvent ?? "");
      if (!channel.startsWith("__CHANNEL__:")) throw 'invalid argument "onEvent": expected a channel';
      if (state.update === null || a.rid !== state.update.rid) throw "no update with this handle";
      fake.sendToChannel(channel, { event: "Started", data: { contentLength: state.download.contentLength } });
      for (const chunkLength of state.download.chunks) fake.sendToChannel(channel, { event: "Progress", data: { chunkLength } });
      fake.sendToChannel(channel, { event: "Finished" });
      state.installedVersion = state.update.version;
      return null;
    },
  };

  async function answer(cmd: string, args: Record<string, any>, call: FakeCall): Promise<unknown> {
    if (cmd.startsWith("plugin:") && !GRANTED_KEYS.has(cmd)) throw `Command ${cmd} not allowed by ACL`;
    const failure = failures.get(cmd);
    if (failure) {
      if (--failure.times <= 0) failures.delete(cmd);
      throw failure.message;
    }
    const handler = handlers.get(cmd) ?? commands[cmd];
    if (handler) return handler(args, call);
    if (cmd.startsWith("plugin:")) return null;
    throw `Command ${cmd} not found`;
  }

  function postMessage(message: string): Promise<string> {
    const request = JSON.parse(message) as { cmd: string; args?: Record<string, any> };
    const call: FakeCall = { cmd: request.cmd, args: request.args ?? {} };
    calls.push(call);
    // Like the real handler: an answer comes later, as JSON text, and a
    // failure is an Error carrying the shell's text.
    return Promise.resolve()
      .then(() => answer(call.cmd, clone(call.args), call))
      .then(
        (result) => JSON.stringify(result === undefined ? null : result),
        (error) => {
          throw new Error(typeof error === "string" ? error : error instanceof Error ? error.message : String(error));
        },
      );
  }

  function deliver(items: { callback: number; payload: unknown }[]): void {
    const bridge = (win as any).__QUENZA_IPC__;
    if (!bridge) throw new Error("the page bridge is not loaded");
    bridge.deliver(items);
  }

  const fake = {
    calls,
    state,
    appDataDir,
    desktopDir,
    callsOf(cmd: string): FakeCall[] {
      return calls.filter((c) => c.cmd === cmd);
    },
    /** Replace or add the answer of a command; a handler may return a promise or throw a text. */
    handle(cmd: string, handler: FakeHandler): void {
      handlers.set(cmd, handler);
    },
    /** Reject the next `times` calls of a command (all of them by default) with `message`. */
    fail(cmd: string, message: string, times = Number.POSITIVE_INFINITY): void {
      failures.set(cmd, { message, times });
    },
    /** Makes "plugin:updater|check" offer a release; null offers nothing. */
    offerUpdate(version: string | null = "1.2.0", rid = 7): void {
      state.update = version === null ? null : { rid, currentVersion: VERSION, version, date: null, body: null, rawJson: { version } };
    },
    clearFailures(): void {
      failures.clear();
    },
    appDataFile(name: string): string | undefined {
      const bytes = files.get(normalize(`${appDataDir}/${name}`));
      return bytes && new TextDecoder().decode(bytes);
    },
    appDataBytes(name: string): number[] | undefined {
      const bytes = files.get(normalize(`${appDataDir}/${name}`));
      return bytes && Array.from(bytes);
    },
    setAppDataFile(name: string, contents: string | number[]): void {
      files.set(normalize(`${appDataDir}/${name}`), typeof contents === "string" ? encode(contents) : Uint8Array.from(contents));
    },
    appDataFileNames(): string[] {
      return [...files.keys()].filter((p) => within(p, appDataDir)).map((p) => p.slice(appDataDir.length + 1)).sort();
    },
    desktopDirs(): string[] {
      return [...dirs].filter((d) => within(d, desktopDir) && d !== desktopDir).map((d) => d.slice(desktopDir.length + 1)).sort();
    },
    listenerCount(event: string): number {
      return [...listeners.values()].filter((l) => l.event === event).length;
    },
    /** Push an event to every listener of that name, as the shell does; answers how many got it. */
    emit(event: string, payload?: unknown): number {
      const items = [...listeners.entries()]
        .filter(([, l]) => l.event === event)
        .map(([id, l]) => ({ callback: l.handler, payload: { event, id, payload: clone(payload) } }));
      if (items.length > 0) deliver(items);
      return items.length;
    },
    /**
     * Answers attach, recording and detach as the engine does and keeps each
     * listed device's "status" in the device list: an attach of a listed device
     * is accepted in "connecting"; a recording starts unless the device records
     * or has no connection, and stops only while it records, each stop with the
     * engine's notice (a stop that lost `state.rowsLostAtStop` rows still ends the
     * recording but answers false); a detach without a connection answers false
     * with the engine's error notification.
     */
    modelEngineStatus(): void {
      const listed = (id: unknown) => state.devices.find((d) => d.id === id);
      const notify = (type: string, message: string) => void fake.emit("notifications", { type, message, timestampMs: 0 });
      handlers.set("connect_device", (a) => {
        const device = listed(a.deviceId);
        if (device) device.status = "connecting";
        return device !== undefined;
      });
      handlers.set("start_recording", (a) => {
        const device = listed(a.deviceId);
        if (!device || device.status === "recording" || device.status === "disconnected") return false;
        device.status = "recording";
        return true;
      });
      handlers.set("stop_recording", (a) => {
        const device = listed(a.deviceId);
        if (device?.status !== "recording") {
          notify("error", "Device is not currently recording");
          return false;
        }
        device.status = "connected";
        if (state.rowsLostAtStop > 0) {
          notify("error", `Stopped recording; rows that could not be written to the recording file: ${state.rowsLostAtStop}`);
          return false;
        }
        notify("success", "Stopped recording");
        return true;
      });
      handlers.set("disconnect_device", (a) => {
        const device = listed(a.deviceId);
        if (!device || device.status === "disconnected") {
          notify("error", "Unexpected error, please try again");
          return false;
        }
        device.status = "disconnected";
        notify("success", "Device was disconnected successfully");
        return true;
      });
    },
    setDeviceStatus(id: string, status: string): void {
      const device = state.devices.find((d) => d.id === id);
      if (device) device.status = status;
    },
    /** A message for a Channel the page passed as "__CHANNEL__:<id>". */
    sendToChannel(channel: string | number, message: unknown): void {
      const id = typeof channel === "number" ? channel : Number(String(channel).replace("__CHANNEL__:", ""));
      deliver([{ callback: id, payload: clone(message) }]);
    },
    deliver,
  };

  (win as any).webkit = { messageHandlers: { ipc: { postMessage } } };
  (win as any).__QUENZA_FAKE_SHELL__ = fake;
  return fake;
}

export type FakeShell = ReturnType<typeof installFakeShell>;
