import { describe, expect, it, vi } from "vitest";
import { bluetoothService, deviceService, listedDevices, logLevelService } from "../../src/services/ShellClient";
import { useFakeShell } from "./helpers";
import { log } from "../../src/log";

interface WrapperCase {
  name: string;
  call: () => Promise<unknown>;
  cmd: string;
  args: Record<string, unknown>;
  ok: unknown;
  policy: "pass on" | "answer";
  /** What an "answer" wrapper resolves with on failure. */
  fallback?: unknown;
  failureText: string;
}

const opts = { enableLsl: true, protocol: "ProtocolKR28" };

const cases: WrapperCase[] = [
  { name: "connect", call: () => bluetoothService.connect("AA:BB", opts), cmd: "connect_device", args: { deviceId: "AA:BB", options: opts }, ok: true, policy: "pass on", failureText: "Failed to connect to Bluetooth device:" },
  { name: "disconnect", call: () => bluetoothService.disconnect("AA:BB"), cmd: "disconnect_device", args: { deviceId: "AA:BB" }, ok: true, policy: "pass on", failureText: "Failed to disconnect from Bluetooth device:" },
  { name: "devices", call: () => bluetoothService.devices(), cmd: "get_devices", args: {}, ok: [{ id: "AA:BB" }], policy: "pass on", failureText: "Failed to get devices:" },
  { name: "setLogLevel", call: () => logLevelService.setLogLevel("DEBUG"), cmd: "set_log_level", args: { level: "DEBUG" }, ok: null, policy: "pass on", failureText: "Failed to set log level:" },
  { name: "getLogLevel", call: () => logLevelService.getLogLevel(), cmd: "get_log_level", args: {}, ok: "TRACE", policy: "pass on", failureText: "Failed to get log level:" },
  { name: "setDeviceProtocol", call: () => deviceService.setDeviceProtocol("AA:BB", "ProtocolPEXA"), cmd: "set_device_protocol", args: { deviceId: "AA:BB", protocol: "ProtocolPEXA" }, ok: true, policy: "answer", fallback: false, failureText: "Failed to update protocol for deviceId AA:BB: " },
  { name: "startRecording", call: () => deviceService.startRecording("AA:BB", "/rec", "s 1"), cmd: "start_recording", args: { deviceId: "AA:BB", path: "/rec", sessionName: "s 1" }, ok: true, policy: "answer", fallback: false, failureText: "Failed to start recording for deviceId AA:BB: " },
  { name: "stopRecording", call: () => deviceService.stopRecording("AA:BB"), cmd: "stop_recording", args: { deviceId: "AA:BB" }, ok: true, policy: "answer", fallback: false, failureText: "Failed to stop recording for deviceId AA:BB: " },
  { name: "bleWriteCharacteristic", call: () => deviceService.bleWriteCharacteristic("AA:BB", "c-1", [9, 154]), cmd: "ble_write_characteristic", args: { deviceId: "AA:BB", charUuid: "c-1", bytes: [9, 154] }, ok: true, policy: "answer", fallback: false, failureText: "Failed to write to characteristic c-1:" },
  { name: "getBleCharacteristics", call: () => deviceService.getBleCharacteristics("AA:BB"), cmd: "get_ble_characteristics", args: { deviceId: "AA:BB" }, ok: [{ uuid: "u", service: "s", props: "Read" }], policy: "answer", fallback: [], failureText: "Failed to get BLE characteristics:" },
  { name: "bleSubscribeCharacteristic", call: () => deviceService.bleSubscribeCharacteristic("AA:BB", "c-2"), cmd: "ble_subscribe_characteristic", args: { deviceId: "AA:BB", charUuid: "c-2" }, ok: true, policy: "answer", fallback: false, failureText: "Failed to subscribe to characteristic c-2:" },
  { name: "runDeviceCommand", call: () => deviceService.runDeviceCommand("AA:BB", "battery", [1, 2]), cmd: "run_device_command", args: { deviceId: "AA:BB", command: "battery", args: [1, 2] }, ok: [7, 8], policy: "pass on", failureText: 'Failed to run device command "battery":' },
];

describe("shell client wrappers", () => {
  const ctx = useFakeShell();

  it.each(cases)("$name sends its command and resolves with the answer", async (c) => {
    ctx.shell.handle(c.cmd, () => c.ok);
    await expect(c.call()).resolves.toEqual(c.ok);
    expect(ctx.shell.calls).toEqual([{ cmd: c.cmd, args: c.args }]);
    expect(ctx.error).not.toHaveBeenCalled();
  });

  it.each(cases.filter((c) => typeof c.ok === "boolean"))("$name passes a false answer through without a console line", async (c) => {
    ctx.shell.handle(c.cmd, () => false);
    await expect(c.call()).resolves.toBe(false);
    expect(ctx.error).not.toHaveBeenCalled();
  });

  it.each(cases)("$name on a rejected call writes its failure text and follows its policy", async (c) => {
    ctx.shell.fail(c.cmd, "shell said no");
    const outcome = await c.call().then(
      (value) => ({ resolved: value }),
      (error) => ({ rejected: error }),
    );
    expect(outcome).toEqual(c.policy === "pass on" ? { rejected: "shell said no" } : { resolved: c.fallback });
    expect(ctx.error).toHaveBeenCalledWith(c.failureText, "shell said no");
  });

  it("runDeviceCommand without byte arguments sends an empty array", async () => {
    await deviceService.runDeviceCommand(null, "status");
    expect(ctx.shell.calls[0].args).toEqual({ deviceId: null, command: "status", args: [] });
  });
});

describe("the device list from the shell", () => {
  const full = { id: "AA", name: "KR28-7", status: "connected", protocol: "ProtocolKR28", connection_state: "", os_status: "Connected" };
  it.each([
    ["a well-formed list", [full], [full], 0],
    ["fields that are numbers or objects", [{ ...full, name: 42, status: { s: 1 } }], [{ ...full, name: "42", status: undefined }], 0],
    ["an entry without a text id, and one that is no object", [{ ...full, id: null }, "AA", full], [full], 2],
    ["an answer that is no list", { devices: [full] }, [], 1],
  ])("%s", (_, answer, listed, lines) => {
    const errors = vi.spyOn(log, "error");
    expect(listedDevices(answer)).toEqual(listed);
    expect(errors).toHaveBeenCalledTimes(lines);
    errors.mockRestore();
  });
});
