import { StrictMode, act, createElement } from "react";
import { createRoot, type Root } from "react-dom/client";
import { Provider } from "react-redux";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { makeStore, type AppStore } from "../../src/store";
import { addDeviceLog, initialDevicePanelState, setFirmwareVersion, updateDeviceStatus } from "../../src/store/devicePanelSlice";
import { subscribeToNotifications } from "../../src/store/devicePanelThunks";
import { RawDataScreen } from "../../src/screens/RawDataScreen/RawDataScreen";
import { TEXTS } from "../../src/screens/RawDataScreen/announce";
import { formatLogTime } from "../../src/screens/RawDataScreen/logFormat";
import type { DevicePanelState } from "../../src/store/devicePanelSlice";
import type { SavedDevice } from "../../src/types";
import { settle, useFakeShell } from "./helpers";
import { savedKR28 } from "../kr28Records.mjs";

vi.mock("../../src/screens/RawDataScreen/logFormat", async (original) => {
  const real = await original<typeof import("../../src/screens/RawDataScreen/logFormat")>();
  return { ...real, formatLogTime: vi.fn(real.formatLogTime) };
});

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const device = savedKR28({
  id: "K1",
  connectionState: "disconnected",
  enableInterpolation: true,
  savePacketLossPerRecording: true,
  lslStreamName: "Lab",
});
const ROWS_LOST = "Stopped recording; rows that could not be written to the recording file: 12";
const packet = (counter: number) => ({ counter, featureStatus: 0, ch1RawEEG: 1.5 });

let root: Root;
let host: HTMLDivElement;
let store: AppStore;

function storeFor(selected: Partial<SavedDevice> | null, more: Partial<DevicePanelState> = {}) {
  return makeStore({
    devicePanel: {
      ...initialDevicePanelState,
      savedDevices: [device],
      selectedDevice: selected as DevicePanelState["selectedDevice"],
      deviceToLink: device,
      deviceMode: "raw",
      selectedProtocol: "ProtocolKR28",
      outputDirectory: "/rec",
      ...more,
    },
  });
}

/** The screen under StrictMode, as development builds run it; `alongside` runs in the same render batch. */
async function open(selected: Partial<SavedDevice> | null = device, more: Partial<DevicePanelState> = {}, alongside?: () => void) {
  store = storeFor(selected, more);
  await act(async () => {
    root.render(createElement(StrictMode, null, createElement(Provider, { store, children: createElement(RawDataScreen) })));
    alongside?.();
  });
  await flush();
}
const flush = () => act(async () => settle(60));
const emit = (ctx: ReturnType<typeof useFakeShell>, event: string, payload: unknown) => act(async () => void ctx.shell.emit(event, payload));
const advance = (ms: number) => act(async () => void vi.advanceTimersByTime(ms));
const recordButton = () => [...host.querySelectorAll("button")].find((b) => /Recording$/.test(b.textContent ?? ""))!;
const click = (el: Element) => act(async () => void el.dispatchEvent(new MouseEvent("click", { bubbles: true })));
const toasts = () => store.getState().toasts.map((t) => [t.type, t.message]);
const panel = () => store.getState().devicePanel;

/** Attached and streaming: "connected" reported, subscribed, one batch in. */
async function streaming(ctx: ReturnType<typeof useFakeShell>) {
  await open();
  await act(async () => void store.dispatch(updateDeviceStatus({ deviceId: "K1", status: "connected" })));
  await flush();
  await emit(ctx, "device-data-update", [packet(1), packet(2)]);
}

describe("RawDataScreen", () => {
  const ctx = useFakeShell({ devices: [{ id: "K1", name: "KR28-7", status: "disconnected", protocol: "ProtocolKR28", connection_state: "", os_status: "Connected" }] });
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"], now: new Date("2026-03-01T10:00:00Z") });
    host = document.createElement("div");
    document.body.appendChild(host);
    root = createRoot(host);
  });
  afterEach(async () => {
    await act(async () => root.unmount());
    host.remove();
    vi.useRealTimers();
  });

  it("attaches once under StrictMode, with the device's options and the store's for keys it lacks", async () => {
    const { enableLsl: _, ...withoutLsl } = device;
    await open(withoutLsl, { enableLsl: false });
    expect(ctx.shell.callsOf("set_device_protocol").map((c) => c.args)).toEqual([{ deviceId: "K1", protocol: "ProtocolKR28" }]);
    expect(ctx.shell.callsOf("connect_device").map((c) => c.args.options)).toEqual([
      {
        // The hook lays the saved device's own values over what the screen passes.
        enableLsl: true,
        enableInterpolation: true,
        enableDcOffset: false,
        savePacketLossForAttachment: false,
        savePacketLossPerRecording: true,
        protocol: "ProtocolKR28",
        lslStreamName: "Lab",
      },
    ]);
    expect(host.textContent).toContain("Wait for attachment process to complete");
  });

  it("attaches once when store updates render together with the opening, and again at the next opening", async () => {
    await open(device, {}, () => {
      store.dispatch(setFirmwareVersion("2.1"));
      store.dispatch(updateDeviceStatus({ deviceId: "K1", status: "connecting" }));
    });
    await act(async () => {
      store.dispatch(updateDeviceStatus({ deviceId: "K1", status: "connected" }));
      store.dispatch(setFirmwareVersion("2.2"));
    });
    await flush();
    expect(ctx.shell.callsOf("connect_device")).toHaveLength(1);
    await act(async () => root.render(createElement("div")));
    await act(async () => root.render(createElement(StrictMode, null, createElement(Provider, { store, children: createElement(RawDataScreen) }))));
    await flush();
    expect(ctx.shell.callsOf("connect_device")).toHaveLength(2);
  });

  it("a refused protocol marks the device disconnected (held by the 10 s rule) and attaches nothing", async () => {
    ctx.shell.handle("set_device_protocol", () => false);
    await open();
    expect(ctx.shell.callsOf("connect_device")).toHaveLength(0);
    expect(ctx.log).toHaveBeenCalledWith("Ignoring disconnected status because it's too close to connecting state");
    expect(toasts()).toEqual([]);
  });

  it("with no selected device shows the placeholder and attaches nothing", async () => {
    await open(null);
    expect(host.textContent).toContain("No Headset Connected");
    expect(host.textContent).toContain("Connect a brain wave headset to begin monitoring and recording data");
    expect(ctx.shell.callsOf("connect_device")).toHaveLength(0);
    await click([...host.querySelectorAll("button")].find((b) => b.textContent === "Search for Headsets")!);
    expect(panel().deviceToLink).toBeNull();
  });

  it("announces the attach once; the stall warns after 2 s, then every 5 s, until the next batch", async () => {
    await streaming(ctx);
    expect(toasts()).toEqual([
      ["success", TEXTS.attached],
      ["info", "Device is now streaming data"],
    ]);
    expect(recordButton().disabled).toBe(false);
    await advance(1999);
    expect(toasts()).toHaveLength(2);
    await advance(1);
    expect(toasts().slice(2)).toEqual([["danger", TEXTS.stalled]]);
    expect(host.querySelector('[data-testid="data-card"]')!.textContent).toContain("Waiting for data");
    expect(recordButton().disabled).toBe(true);
    await advance(10_000);
    expect(toasts().slice(3)).toEqual([
      ["danger", TEXTS.stillStalled],
      ["danger", TEXTS.stillStalled],
    ]);
    expect(panel().deviceLogs.filter((e) => e.type === "error").map((e) => e.content)).toEqual([TEXTS.stalled, TEXTS.stillStalled, TEXTS.stillStalled]);
    await emit(ctx, "device-data-update", [packet(3)]);
    expect(recordButton().disabled).toBe(false);
    await advance(1999);
    expect(toasts()).toHaveLength(5);
  });

  it("two quick clicks start one recording, named after the device when the field is empty", async () => {
    await streaming(ctx);
    const field = host.querySelector<HTMLInputElement>("#sessionName")!;
    expect(field.value).toBe("KR28-7");
    await act(async () => {
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      setter.call(field, "");
      field.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(async () => {
      recordButton().dispatchEvent(new MouseEvent("click", { bubbles: true, detail: 1 }));
      recordButton().dispatchEvent(new MouseEvent("click", { bubbles: true, detail: 1 }));
    });
    await flush();
    // A double click's second click, after the start has finished.
    await act(async () => void recordButton().dispatchEvent(new MouseEvent("click", { bubbles: true, detail: 2 })));
    await flush();
    expect(ctx.shell.callsOf("start_recording").map((c) => c.args)).toEqual([{ deviceId: "K1", path: "/rec", sessionName: "KR28-7" }]);
    expect(ctx.shell.callsOf("stop_recording")).toHaveLength(0);
    expect(recordButton().textContent).toBe("Stop Recording");
  });

  it("a running recording can be stopped during a data stall", async () => {
    await streaming(ctx);
    await click(recordButton());
    await flush();
    await advance(2000);
    expect(host.querySelector('[data-testid="data-card"]')!.textContent).toContain("Waiting for data");
    expect(recordButton().disabled).toBe(false);
    await click(recordButton());
    await flush();
    expect(ctx.shell.callsOf("stop_recording")).toHaveLength(1);
    expect(recordButton().textContent).toBe("Start Recording");
  });

  it.each([
    ["still recording", "recording", "Stop Recording", 3],
    ["not recording", "connected", "Start Recording", 0],
  ])("a refused stop is shown as a failure; the library %s leaves %s", async (_label, libraryStatus, label, secondsAfter) => {
    await streaming(ctx);
    await click(recordButton());
    await flush();
    await advance(3000);
    ctx.shell.handle("stop_recording", () => false);
    ctx.shell.state.devices[0].status = libraryStatus;
    await click(recordButton());
    await flush();
    expect(toasts()).toContainEqual(["danger", TEXTS.stopFailed]);
    expect(panel().deviceLogs.map((e) => [e.type, e.content])).toContainEqual(["error", TEXTS.stopFailed]);
    expect(recordButton().textContent).toBe(label);
    // The recording time went on through the refused stop.
    expect(host.textContent).toContain(`Recording time0${secondsAfter}s`);
  });

  // The engine's stop as the fake models it: a stop that lost rows still ends the recording.
  it.each([
    ["ended the recording but lost rows", "recording", ROWS_LOST, false],
    ["was refused, the recording having ended", "connected", "Device is not currently recording", true],
  ])("a stop the library answers false for: it %s", async (_label, engineStatus, notice, failureShown) => {
    ctx.shell.modelEngineStatus();
    ctx.shell.state.rowsLostAtStop = 12;
    await streaming(ctx);
    await act(async () => void (await store.dispatch(subscribeToNotifications())));
    ctx.shell.setDeviceStatus("K1", "connected");
    await click(recordButton());
    await flush();
    await advance(3000);
    ctx.shell.setDeviceStatus("K1", engineStatus);
    const [toastsBefore, logsBefore] = [toasts().length, panel().deviceLogs.length];
    await click(recordButton());
    await flush();
    // The library's notice, and the page's failure only for a stop that failed.
    const told = failureShown ? [notice, TEXTS.stopFailed] : [notice];
    expect(toasts().slice(toastsBefore)).toEqual(told.map((text) => ["danger", text]));
    expect(panel().deviceLogs.slice(logsBefore).map((e) => [e.type, e.content])).toEqual(told.map((text) => ["error", text]));
    expect(recordButton().textContent).toBe("Start Recording");
    expect(host.textContent).toContain("Recording time00s");
    expect(panel().availableDevices.find((d) => d.id === "K1")?.status).toBe("connected");
  });

  it("the system's detach during a recording stops the recording, then detaches", async () => {
    await streaming(ctx);
    await click(recordButton());
    await flush();
    Object.assign(ctx.shell.state.devices[0], { status: "recording", os_status: "Not Connected" });
    await act(async () => void store.dispatch({ type: "devicePanel/getDevices/fulfilled", payload: ctx.shell.state.devices, meta: { now: Date.now() } }));
    await flush();
    const own = ctx.shell.calls.map((c) => c.cmd).filter((c) => c === "stop_recording" || c === "disconnect_device");
    expect(own).toEqual(["stop_recording", "disconnect_device"]);
    expect(toasts()).toContainEqual(["warning", TEXTS.osDisconnected]);
    expect(panel().deviceToLink).toBeNull();
  });

  it.each([
    [0, ["success", "Stopped recording"]],
    [12, ["danger", ROWS_LOST]],
  ])("the system's detach during a recording whose stop lost %i rows tells the library's notice, not a failure", async (rowsLost, notice) => {
    ctx.shell.modelEngineStatus();
    ctx.shell.state.rowsLostAtStop = rowsLost;
    await streaming(ctx);
    await act(async () => void (await store.dispatch(subscribeToNotifications())));
    ctx.shell.setDeviceStatus("K1", "connected");
    await click(recordButton());
    await flush();
    ctx.shell.state.devices[0].os_status = "Not Connected";
    await act(async () => void store.dispatch({ type: "devicePanel/getDevices/fulfilled", payload: ctx.shell.state.devices, meta: { now: Date.now() } }));
    await flush();
    expect(ctx.shell.calls.map((c) => c.cmd).filter((c) => c === "stop_recording" || c === "disconnect_device")).toEqual(["stop_recording", "disconnect_device"]);
    expect(toasts()).toContainEqual(notice);
    expect(toasts()).toContainEqual(["warning", TEXTS.osDisconnected]);
    expect(toasts()).not.toContainEqual(["danger", TEXTS.osDisconnectFailed]);
  });

  it("a refused detach after the system's is shown as a failure, not as a closed connection", async () => {
    await streaming(ctx);
    ctx.shell.fail("disconnect_device", "device busy", 1);
    Object.assign(ctx.shell.state.devices[0], { status: "connected", os_status: "Not Connected" });
    await act(async () => void store.dispatch({ type: "devicePanel/getDevices/fulfilled", payload: ctx.shell.state.devices, meta: { now: Date.now() } }));
    await flush();
    expect(ctx.shell.callsOf("stop_recording")).toHaveLength(0);
    expect(toasts()).toContainEqual(["danger", TEXTS.osDisconnectFailed]);
    expect(toasts()).not.toContainEqual(["warning", TEXTS.osDisconnected]);
    expect(panel().deviceToLink?.id).toBe("K1");
  });

  // Six hundred entries drawn: half a second of work alone, more than the
  // default 5 s on a loaded machine.
  it("keeps 500 log entries, and data batches do not redraw them", { timeout: 60_000 }, async () => {
    await streaming(ctx);
    await click([...host.querySelectorAll("button")].find((b) => b.textContent === "View Logs")!);
    await act(async () => {
      for (let i = 0; i < 600; i++) store.dispatch(addDeviceLog({ timestamp: "2026-03-01T00:05:00.000", content: `line ${i}`, type: "info" }));
    });
    const items = host.querySelectorAll('[data-testid="log-item"]');
    expect(items).toHaveLength(500);
    expect(items[0].textContent?.replace(/\s/g, " ")).toBe("12:05 AM [INFO] Line 100");
    vi.mocked(formatLogTime).mockClear();
    for (let i = 0; i < 20; i++) await emit(ctx, "device-data-update", [packet(10 + i)]);
    expect(vi.mocked(formatLogTime)).not.toHaveBeenCalled();
  });

  it("a part that cannot render shows a message; the recording control still starts and stops", async () => {
    // React reports the render fault on the console itself.
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    await streaming(ctx);
    await click([...host.querySelectorAll("button")].find((b) => b.textContent === "View Logs")!);
    // Past the status-line check, as a fault of any other field would arrive.
    await act(async () => void store.dispatch(addDeviceLog({ timestamp: "2026-03-01T10:00:00", content: 42 as unknown as string, type: "info" })));
    expect(host.querySelector('[data-testid="render-fault"]')?.textContent).toContain("This part of the screen could not be shown.");
    expect(host.querySelector('[data-testid="data-card"]')).not.toBeNull();
    await click(recordButton());
    await flush();
    expect(recordButton().textContent).toBe("Stop Recording");
    await click(recordButton());
    await flush();
    expect(ctx.shell.callsOf("start_recording")).toHaveLength(1);
    expect(ctx.shell.callsOf("stop_recording")).toHaveLength(1);
    expect(ctx.error.mock.calls.some(([text]: unknown[]) => String(text).startsWith("[ErrorBoundary] ActivityCard failed to render:"))).toBe(true);
    errors.mockRestore();
  });
});
