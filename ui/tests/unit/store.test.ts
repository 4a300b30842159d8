import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { makeStore } from "../../src/store";
import { updateBatteryLevel } from "../../src/store/batterySlice";
import {
  MAX_DEVICE_LOG_ENTRIES,
  addDeviceLog,
  clearDeviceToLink,
  devicePanelActions as a,
  devicePanelSelectors,
  initialDevicePanelState,
  setDeviceMode,
  setDeviceToLink,
  updateConnectionData,
  updateDeviceStatus,
  updateDevices,
  updateSignalQuality,
} from "../../src/store/devicePanelSlice";
import { addToast, makeToast, removeToast } from "../../src/store/toastsSlice";
import type { AvailableDevice, SavedDevice } from "../../src/types";
import { log as diagnostics } from "../../src/log";

const T0 = Date.parse("2026-03-01T10:00:00.000Z");

function listed(id: string, status: string): AvailableDevice {
  return { id, name: id, status, protocol: "ProtocolKR28", osStatus: "Connected", connectionState: "" };
}

let log: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(T0);
  log = vi.spyOn(diagnostics, "debug");
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function storeWith(devices: AvailableDevice[] = [], selected: Partial<SavedDevice> | null = null) {
  return makeStore({
    devicePanel: {
      ...initialDevicePanelState,
      availableDevices: devices,
      selectedDevice: selected as SavedDevice | null,
    },
  });
}

const panel = (store: ReturnType<typeof makeStore>) => store.getState().devicePanel;

describe("connecting/disconnected rule", () => {
  it.each([
    ["9 s after connecting is ignored", 9_000, "connecting"],
    ["11 s after connecting is applied", 11_000, "disconnected"],
    ["exactly 10 s after connecting is applied", 10_000, "disconnected"],
  ])("a disconnected status %s", (_label, delay, expected) => {
    const store = storeWith([listed("AA", "disconnected")]);
    store.dispatch(updateDeviceStatus({ deviceId: "AA", status: "connecting" }));
    vi.advanceTimersByTime(delay);
    store.dispatch(updateDeviceStatus({ deviceId: "AA", status: "disconnected" }));
    expect(panel(store).availableDevices[0].status).toBe(expected);
  });

  it("the ignored status writes its line", () => {
    const store = storeWith([listed("AA", "disconnected")]);
    store.dispatch(updateDeviceStatus({ deviceId: "AA", status: "connecting" }));
    store.dispatch(updateDeviceStatus({ deviceId: "AA", status: "disconnected" }));
    expect(log).toHaveBeenCalledWith("Ignoring disconnected status because it's too close to connecting state");
  });

  it("a disconnected status before any connecting is applied", () => {
    const store = storeWith([listed("AA", "connected")]);
    store.dispatch(updateDeviceStatus({ deviceId: "AA", status: "disconnected" }));
    expect(panel(store).availableDevices[0].status).toBe("disconnected");
  });

  it.each(["connected", "recording"])("%s is applied right after connecting", (status) => {
    const store = storeWith([listed("AA", "disconnected")]);
    store.dispatch(updateDeviceStatus({ deviceId: "AA", status: "connecting" }));
    store.dispatch(updateDeviceStatus({ deviceId: "AA", status }));
    expect(panel(store).availableDevices[0].status).toBe(status);
  });

  it("holds per device: one device connecting does not hide another's disconnect", () => {
    const store = storeWith([listed("AA", "disconnected"), listed("BB", "connected")]);
    store.dispatch(updateDeviceStatus({ deviceId: "AA", status: "connecting" }));
    vi.advanceTimersByTime(2_000);
    store.dispatch(updateDeviceStatus({ deviceId: "BB", status: "disconnected" }));
    expect(panel(store).availableDevices.map((d) => d.status)).toEqual(["connecting", "disconnected"]);
    expect(panel(store).lastConnectingTime).toBe(T0);
  });
});

describe("device status", () => {
  it("sets the selected and the listed device and names the previous status", () => {
    const store = storeWith([listed("AA", "connected")], { id: "AA", status: "connecting", osStatus: "Connected", connectionState: "" });
    store.dispatch(updateDeviceStatus({ deviceId: "AA", status: "recording" }));
    expect(panel(store).selectedDevice?.status).toBe("recording");
    expect(panel(store).availableDevices[0].status).toBe("recording");
    expect(log).toHaveBeenCalledWith("[STATUS_CHANGE] Device AA status changed from 'connecting' to 'recording'");
  });

  it("an id neither selected nor listed changes no device and comes from 'unknown'", () => {
    const store = storeWith([listed("AA", "connected")]);
    store.dispatch(updateDeviceStatus({ deviceId: "ZZ", status: "connected" }));
    expect(panel(store).availableDevices[0].status).toBe("connected");
    expect(log).toHaveBeenCalledWith("[STATUS_CHANGE] Device ZZ status changed from 'unknown' to 'connected'");
  });

  it("an unchanged status writes no status-change line", () => {
    const store = storeWith([listed("AA", "connected")]);
    store.dispatch(updateDeviceStatus({ deviceId: "AA", status: "connected" }));
    expect(log).not.toHaveBeenCalledWith(expect.stringContaining("[STATUS_CHANGE]"));
  });
});

describe("device log", () => {
  const entry = (timestamp: string, content = "Device connected") => addDeviceLog({ timestamp, content, type: "info" as const });

  it.each([
    ["999 ms apart with the same content", "2026-03-01T10:00:00.000Z", "2026-03-01T10:00:00.999Z", "x", "x", 1],
    ["1000 ms apart with the same content", "2026-03-01T10:00:00.000Z", "2026-03-01T10:00:01.000Z", "x", "x", 2],
    ["the same instant, other content", "2026-03-01T10:00:00.000Z", "2026-03-01T10:00:00.000Z", "x", "y", 2],
    ["local status-line times 500 ms apart", "2026-03-01T10:00:00.100", "2026-03-01T10:00:00.600", "x", "x", 1],
    ["a time that cannot be read", "not a time", "not a time", "x", "x", 2],
  ])("%s", (_label, t1, t2, c1, c2, count) => {
    const store = storeWith();
    store.dispatch(entry(t1, c1));
    store.dispatch(entry(t2, c2));
    expect(panel(store).deviceLogs).toHaveLength(count);
  });

  it("a duplicate is found behind entries of other content", () => {
    const store = storeWith();
    store.dispatch(entry("2026-03-01T10:00:00.000Z", "x"));
    for (let i = 0; i < 5; i++) store.dispatch(entry("2026-03-01T10:00:00.100Z", `other ${i}`));
    store.dispatch(entry("2026-03-01T10:00:00.500Z", "x"));
    expect(panel(store).deviceLogs.filter((e) => e.content === "x")).toHaveLength(1);
  });

  it("gives each entry a fresh UUID, whatever id it came with", () => {
    const store = storeWith();
    store.dispatch(addDeviceLog({ id: "mine", timestamp: "2026-03-01T10:00:00.000Z", content: "a", type: "info" }));
    store.dispatch(entry("2026-03-01T10:00:00.000Z", "b"));
    const ids = panel(store).deviceLogs.map((e) => e.id);
    expect(ids[0]).not.toBe("mine");
    expect(new Set(ids).size).toBe(2);
    for (const id of ids) expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });

  // Hundreds of dispatches: seconds on a loaded machine, near the default 5 s.
  it("keeps the newest entries up to its bound", { timeout: 60_000 }, () => {
    const store = storeWith();
    const total = MAX_DEVICE_LOG_ENTRIES + 7;
    for (let i = 0; i < total; i++) store.dispatch(entry("2026-03-01T10:00:00.000Z", `line ${i}`));
    const logs = panel(store).deviceLogs;
    expect(logs).toHaveLength(MAX_DEVICE_LOG_ENTRIES);
    expect(logs[0].content).toBe("line 7");
    expect(logs[logs.length - 1].content).toBe(`line ${total - 1}`);
    expect(devicePanelSelectors.selectDeviceLogs(store.getState())).toBe(logs);
  });
});

describe("devicePanel actions", () => {
  it("updateConnectionData with null clears the packet and the streaming flag", () => {
    const store = storeWith();
    store.dispatch(updateConnectionData({ counter: 1 }));
    expect(panel(store)).toMatchObject({ recordingData: { counter: 1 }, dataIsBeingStreamed: true });
    store.dispatch(updateConnectionData(null));
    expect(panel(store)).toMatchObject({ recordingData: null, dataIsBeingStreamed: false });
  });

  it("updateSignalQuality keeps a copy, and null leaves an empty object", () => {
    const store = storeWith();
    const quality = { refQuality: "good" as const };
    store.dispatch(updateSignalQuality(quality));
    expect(panel(store).signalDataQuality).toEqual(quality);
    expect(panel(store).signalDataQuality).not.toBe(quality);
    store.dispatch(updateSignalQuality(null));
    expect(panel(store).signalDataQuality).toEqual({});
  });

  it("setDeviceToLink clears the mode; clearDeviceToLink clears both", () => {
    const store = storeWith();
    const dev = { id: "AA" } as SavedDevice;
    store.dispatch(setDeviceToLink(dev));
    store.dispatch(setDeviceMode("metric"));
    store.dispatch(setDeviceToLink({ ...dev, id: "BB" }));
    expect(panel(store)).toMatchObject({ deviceToLink: { id: "BB" }, deviceMode: null });
    store.dispatch(setDeviceMode("raw"));
    store.dispatch(clearDeviceToLink());
    expect(panel(store)).toMatchObject({ deviceToLink: null, deviceMode: null });
  });

  it("updateDevices is dispatched without payload and changes nothing", () => {
    const store = storeWith();
    const before = store.getState();
    const action = updateDevices();
    expect(action).toEqual({ type: "devicePanel/updateDevices", payload: undefined });
    store.dispatch(action);
    expect(store.getState()).toBe(before);
    expect(log).toHaveBeenCalledWith("📱 updateDevices called with no payload - triggering refresh without state change");
  });

  it.each([
    [a.setBatteryLevel(80), "batteryLevel", 80, ["Updating battery level in Redux: 80%"]],
    [a.setFirmwareVersion("2.1.0"), "firmwareVersion", "2.1.0", ["Updating firmware version in Redux: 2.1.0"]],
    [a.setLsl(false), "enableLsl", false, ["Setting LSL"]],
    [a.setOutputDirectory("/rec"), "outputDirectory", "/rec", ["Setting output directory:", "/rec"]],
    [a.setPacketLoss(1.5), "packetLoss", 1.5, ["Updating packet loss in Redux: 1.5%"]],
    [a.setQualityMode("strict"), "qualityMode", "strict", ["Updating quality mode in Redux: strict"]],
    [a.setActiveRecording(true), "activeRecording", true, ["Updating active recording in Redux: true"]],
    [a.setShowBluetoothModal(true), "showBluetoothModal", true, null],
    [a.setShowDiagnostics(true), "showDiagnostics", true, null],
  ] as const)("%o sets its field and writes its line", (action, field, value, line) => {
    const store = storeWith();
    store.dispatch(action);
    expect(panel(store)[field]).toEqual(value);
    if (line) expect(log).toHaveBeenCalledWith(...line);
    else expect(log).not.toHaveBeenCalled();
  });

  it("action types are the slice name, a slash and the action name", () => {
    expect([a.setLsl.type, addToast.type, updateBatteryLevel.type, updateDeviceStatus.type]).toEqual([
      "devicePanel/setLsl",
      "toasts/addToast",
      "battery/updateBatteryLevel",
      "devicePanel/updateDeviceStatus",
    ]);
  });
});

describe("toasts and battery", () => {
  it("toasts made in the same millisecond get different UUIDs", () => {
    const first = makeToast("info", "a");
    const second = makeToast("info", "a");
    expect(first.id).not.toBe(second.id);
    expect(String(first.id)).not.toMatch(/^\d+$/);
  });

  it("removeToast drops every toast with the id and ignores an unknown id", () => {
    const store = storeWith();
    store.dispatch(addToast({ id: "1", type: "info", message: "a" }));
    store.dispatch(addToast({ id: "2", type: "danger", message: "b" }));
    store.dispatch(addToast({ id: "1", type: "info", message: "c" }));
    const before = store.getState().toasts;
    store.dispatch(removeToast("nope"));
    expect(store.getState().toasts).toEqual(before);
    store.dispatch(removeToast("1"));
    expect(store.getState().toasts).toEqual([{ id: "2", type: "danger", message: "b" }]);
  });

  it("updateBatteryLevel for a second device keeps the first device's record", () => {
    const store = storeWith();
    store.dispatch(updateBatteryLevel({ deviceId: "AA", batteryLevel: 50, timestamp: "2026-03-01T10:00:00Z" }));
    store.dispatch(updateBatteryLevel({ deviceId: "BB", batteryLevel: 70, timestamp: "2026-03-01T10:01:00Z" }));
    store.dispatch(updateBatteryLevel({ deviceId: "AA", batteryLevel: 45, timestamp: "2026-03-01T10:02:00Z" }));
    expect(store.getState().battery.batteryLevels).toEqual({
      AA: { level: 45, timestamp: "2026-03-01T10:02:00Z" },
      BB: { level: 70, timestamp: "2026-03-01T10:01:00Z" },
    });
  });
});
