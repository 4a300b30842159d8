import { afterEach, describe, expect, it, vi } from "vitest";
import { makeStore } from "../../src/store";
import { initialDevicePanelState, updateDeviceStatus } from "../../src/store/devicePanelSlice";
import {
  connect,
  getDevices,
  loadStoredDevices,
  removeDevice,
  saveDevice,
  selectDefaultDevice,
  selectDevice,
  setProtocol,
  startRecording,
  stopRecording,
  updateDevice,
} from "../../src/store/devicePanelThunks";
import type { Device, SavedDevice } from "../../src/types";
import { useFakeShell } from "./helpers";
import { savedKR28 } from "../kr28Records.mjs";

const listed = (id: string, status = "disconnected", os_status = "Connected"): Device => ({
  id,
  name: `Dev ${id}`,
  status,
  protocol: "ProtocolKR28",
  connection_state: status,
  os_status,
});

const saved = (id: string, members: Partial<SavedDevice> = {}): SavedDevice =>
  savedKR28({ id, name: `Dev ${id}`, status: "", osStatus: "", enableInterpolation: true, ...members });

const storageWith = (devices: SavedDevice[], lastSelectedDevice: string | null = null) =>
  JSON.stringify({ config: { saveToPath: "/r", lastSelectedDevice, lastSelectedProtocol: null }, devices }, null, 2);

function storeWith(savedDevices: SavedDevice[] = [], selectedDevice: SavedDevice | null = null) {
  return makeStore({ devicePanel: { ...initialDevicePanelState, savedDevices, selectedDevice } });
}

describe("device list", () => {
  const ctx = useFakeShell({ devices: [listed("AA", "connected"), listed("BB")] });

  it("takes the shell's keys, refreshes saved OS status and the selected device", async () => {
    const store = storeWith([saved("AA"), saved("ZZ")], saved("BB", { status: "connected" }));
    await store.dispatch(getDevices());
    const s = store.getState().devicePanel;
    expect(s.availableDevices[0]).toEqual({ id: "AA", name: "Dev AA", status: "connected", protocol: "ProtocolKR28", connectionState: "connected", osStatus: "Connected" });
    expect(s.savedDevices.map((d) => d.osStatus)).toEqual(["Connected", "Not Connected"]);
    expect(s.selectedDevice).toMatchObject({ status: "disconnected", connectionState: "disconnected", osStatus: "Connected" });
  });

  it.each([
    ["status", { status: "connecting" }],
    ["connection state", { connectionState: "connecting" }],
  ])("never overwrites a selected device whose %s is connecting", async (_label, members) => {
    const store = storeWith([saved("BB")], saved("BB", members));
    await store.dispatch(getDevices());
    expect(store.getState().devicePanel.selectedDevice).toMatchObject(members);
    expect(ctx.log).toHaveBeenCalledWith("Not updating device status because it's in connecting state");
  });

  it("an attach's connecting status survives the next poll", async () => {
    const store = storeWith([saved("BB")]);
    await store.dispatch(selectDevice("BB"));
    store.dispatch(updateDeviceStatus({ deviceId: "BB", status: "connecting" }));
    await store.dispatch(getDevices());
    expect(store.getState().devicePanel.selectedDevice?.status).toBe("connecting");
  });

  it("saved devices loaded after the list take its OS status", async () => {
    ctx.shell.setAppDataFile("storage.json", storageWith([saved("AA", { osStatus: "Not Connected" }), saved("ZZ", { osStatus: "Not Connected" })]));
    const store = storeWith();
    await store.dispatch(getDevices());
    await store.dispatch(loadStoredDevices());
    expect(store.getState().devicePanel.savedDevices.map((d) => d.osStatus)).toEqual(["Connected", "Not Connected"]);
  });

  it("a selected device missing from the list loses its live members", async () => {
    const store = storeWith([], saved("QQ", { status: "connected", osStatus: "Connected" }));
    await store.dispatch(getDevices());
    expect(store.getState().devicePanel.selectedDevice).toMatchObject({ status: "", connectionState: "", osStatus: "" });
  });
});

describe("device list during an attach", () => {
  const ctx = useFakeShell();
  afterEach(() => vi.useRealTimers());

  // The library's progress applies at once; a detached or missing report waits out the 10 s grace.
  it.each([
    ["connected", 1_000, "connected"],
    ["connecting", 1_000, "connecting"],
    ["failed", 1_000, "failed"],
    ["disconnected", 9_999, "connecting"],
    ["disconnected", 10_000, "disconnected"],
    [null, 9_000, "connecting"],
    [null, 10_000, ""],
  ])("the list reporting %s %i ms after connecting leaves the selection %s", async (listedStatus, after, expected) => {
    vi.useFakeTimers({ toFake: ["Date"], now: new Date("2026-03-01T10:00:00Z") });
    ctx.shell.state.devices = listedStatus ? [{ ...listed("BB", listedStatus), connection_state: "" }] : [];
    const store = storeWith([saved("BB")], saved("BB", { status: "disconnected" }));
    store.dispatch(updateDeviceStatus({ deviceId: "BB", status: "connecting" }));
    vi.setSystemTime(Date.now() + after);
    await store.dispatch(getDevices());
    expect(store.getState().devicePanel.selectedDevice?.status).toBe(expected);
  });
});

describe("selection and protocol", () => {
  const ctx = useFakeShell({ devices: [listed("AA")], appDataFiles: { "storage.json": storageWith([saved("AA"), saved("BB")], "GONE") } });

  it("a remembered device that is no longer saved selects the first saved one", async () => {
    const store = storeWith([saved("AA"), saved("BB")]);
    await store.dispatch(getDevices());
    expect(await store.dispatch(selectDefaultDevice()).unwrap()).toBe("AA");
    expect(JSON.parse(ctx.shell.appDataFile("storage.json")!).config.lastSelectedDevice).toBe("AA");
  });

  it("selectDevice with null keeps only the three live members", async () => {
    const store = storeWith();
    await store.dispatch(selectDevice(null));
    expect(store.getState().devicePanel.selectedDevice).toEqual({ status: "disconnected", connectionState: "disconnected", osStatus: "Not Connected" });
  });

  it("a refused protocol fails with its message and stores nothing", async () => {
    ctx.shell.handle("set_device_protocol", () => false);
    const store = storeWith();
    const result = await store.dispatch(setProtocol({ deviceId: "AA", protocol: "ProtocolKR28" }));
    expect(result.type).toBe("devicePanel/setProtocol/rejected");
    expect((result as { error: { message: string } }).error.message).toBe("There was an error setting the protocol ProtocolKR28 for deviceId AA");
    expect(JSON.parse(ctx.shell.appDataFile("storage.json")!).config.lastSelectedProtocol).toBeNull();
  });

  it("a missing device sends no command", async () => {
    const store = storeWith();
    await store.dispatch(setProtocol({ deviceId: null, protocol: "ProtocolKR28" }));
    expect(ctx.shell.callsOf("set_device_protocol")).toHaveLength(0);
    expect(ctx.error).toHaveBeenCalledWith("Error setting protocol: protocol or device is missing");
  });
});

describe("saved devices", () => {
  const ctx = useFakeShell({ devices: [listed("AA")], appDataFiles: { "storage.json": storageWith([saved("AA", { lslStreamName: "old" }), saved("BB")]) } });
  const file = () => JSON.parse(ctx.shell.appDataFile("storage.json")!);

  it("an update replaces the saved record at the end of the list", async () => {
    const store = storeWith([saved("AA"), saved("BB")]);
    await store.dispatch(updateDevice(saved("AA", { lslStreamName: "new", protocol: "ProtocolTolvar" }))).unwrap();
    expect(file().devices.map((d: SavedDevice) => [d.id, d.lslStreamName])).toEqual([["BB", ""], ["AA", "new"]]);
    expect(file().devices[1].lastConnected).toMatch(/^\d{4}-\d\d-\d\dT/);
    expect(store.getState().devicePanel.savedDevices.map((d) => d.id)).toEqual(["BB", "AA"]);
  });

  it("an update whose write fails leaves the saved device as it was", async () => {
    const before = ctx.shell.appDataFile("storage.json");
    ctx.shell.fail("plugin:fs|write_text_file", "disk full");
    const store = storeWith([saved("AA"), saved("BB")]);
    await expect(store.dispatch(updateDevice(saved("AA", { lslStreamName: "new" }))).unwrap()).rejects.toMatchObject({ message: "disk full" });
    expect(ctx.shell.appDataFile("storage.json")).toBe(before);
    expect(store.getState().devicePanel.savedDevices.map((d) => d.id)).toEqual(["AA", "BB"]);
  });

  it("saving while none is selected selects it; removing the selected selects the first left", async () => {
    const store = storeWith([saved("BB")]);
    await store.dispatch(saveDevice(saved("CC")));
    expect(store.getState().devicePanel.selectedDevice?.id).toBe("CC");
    await store.dispatch(removeDevice("CC"));
    expect(store.getState().devicePanel.selectedDevice?.id).toBe("BB");
    await store.dispatch(removeDevice("BB"));
    expect(store.getState().devicePanel.selectedDevice).toBeNull();
  });
});

describe("attach and recording", () => {
  const ctx = useFakeShell({ devices: [listed("AA", "connected")] });

  it("a rejected connect_device fulfils without a result", async () => {
    ctx.shell.fail("connect_device", "boom");
    const result = await storeWith().dispatch(connect({ deviceId: "AA", options: {} }));
    expect(result.type).toBe("devicePanel/connect/fulfilled");
    expect(result.payload).toBeUndefined();
  });

  it("a refused start leaves the status; a refused stop still sets connected", async () => {
    const store = storeWith([], saved("AA", { status: "connected" }));
    ctx.shell.handle("start_recording", () => false);
    ctx.shell.handle("stop_recording", () => false);
    await store.dispatch(startRecording({ deviceId: "AA", path: "/r", sessionName: "s" }));
    expect(store.getState().devicePanel).toMatchObject({ activeRecording: false, selectedDevice: { status: "connected" } });
    store.dispatch(updateDeviceStatus({ deviceId: "AA", status: "recording" }));
    await store.dispatch(stopRecording("AA"));
    expect(store.getState().devicePanel).toMatchObject({ activeRecording: false, selectedDevice: { status: "connected" } });
  });
});
