import { describe, expect, it } from "vitest";
import { invoke } from "../../src/bridge/ipc";
import { useFakeShell } from "./helpers";

const attempt = (cmd: string, args?: Record<string, unknown>) =>
  invoke(cmd, args).then(
    (value) => ({ value }),
    (error) => ({ error }),
  );

describe("fake shell", () => {
  const ctx = useFakeShell({ devices: [{ id: "AA", name: "KR28-1", status: "disconnected", protocol: "ProtocolTolvar", connection_state: "", os_status: "Connected" }] });

  it.each([
    ["plugin:window|set_title", { title: "x" }],
    ["plugin:window|close", {}],
    ["plugin:dialog|save", {}],
    ["plugin:dialog|message", {}],
    ["plugin:fs|stat", { path: "storage.json" }],
    ["plugin:fs|read", {}],
    ["plugin:shell|execute", {}],
  ])("refuses the ungranted key %s", async (cmd, args) => {
    await expect(attempt(cmd, args)).resolves.toEqual({ error: `Command ${cmd} not allowed by ACL` });
  });

  it.each([
    ["plugin:window|title", null],
    ["plugin:window|set_fullscreen", null],
    ["plugin:dialog|open", null],
    ["get_version", "1.1.3"],
  ])("answers %s", async (cmd, value) => {
    await expect(attempt(cmd)).resolves.toEqual({ value });
  });

  it("answers own commands from its state and rejects unknown ones", async () => {
    await expect(invoke("get_devices")).resolves.toEqual([expect.objectContaining({ id: "AA" })]);
    await invoke("set_device_protocol", { deviceId: "AA", protocol: "ProtocolKR28" });
    await expect(invoke("get_devices")).resolves.toEqual([expect.objectContaining({ protocol: "ProtocolKR28" })]);
    await expect(attempt("no_such_command")).resolves.toEqual({ error: "Command no_such_command not found" });
  });

  it.each([
    ["../other.app/secret.json", 14],
    ["../../.config/x", 18],
    ["/etc/passwd", undefined],
  ])("keeps the file system to its two folders: %s", async (path, baseDir) => {
    const options = baseDir === undefined ? {} : { baseDir };
    await expect(attempt("plugin:fs|read_text_file", { path, options })).resolves.toEqual({ error: `forbidden path: ${path}` });
  });

  it.each([
    ["run_device_command", { deviceId: null, command: "x", args: [256] }, "args"],
    ["ble_write_characteristic", { deviceId: "AA", charUuid: "c", bytes: [-1] }, "bytes"],
  ])("refuses %s with a byte outside 0..255", async (cmd, args, key) => {
    await expect(attempt(cmd, args)).resolves.toEqual({ error: `invalid argument "${key}": expected byte values 0..255` });
  });

  it("fails a command as often as told, then answers again", async () => {
    ctx.shell.fail("get_log_level", "no logger", 2);
    const results = [await attempt("get_log_level"), await attempt("get_log_level"), await attempt("get_log_level")];
    expect(results).toEqual([{ error: "no logger" }, { error: "no logger" }, { value: "INFO" }]);
    expect(ctx.shell.callsOf("get_log_level")).toHaveLength(3);
  });
});
