import { act, createElement } from "react";
import { createRoot, type Root } from "react-dom/client";
import { Provider } from "react-redux";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { makeStore, type AppStore } from "../../src/store";
import { initialDevicePanelState, updateDeviceStatus } from "../../src/store/devicePanelSlice";
import { NO_DATA_MESSAGE, useDeviceConnection } from "../../src/hooks/useDeviceConnection";
import { selectDevice } from "../../src/store/devicePanelThunks";
import type { SavedDevice } from "../../src/types";
import { settle, useFakeShell } from "./helpers";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const device = { id: "AA", name: "KR28-7", status: "disconnected", osStatus: "Connected", connectionState: "", protocol: "ProtocolKR28", enableLsl: false, lslStreamName: "" } as SavedDevice;

let ops: ReturnType<typeof useDeviceConnection>;
function Probe() {
  ops = useDeviceConnection();
  return null;
}

let root: Root;
let store: AppStore;
async function mount() {
  store = makeStore({ devicePanel: { ...initialDevicePanelState, savedDevices: [device], selectedDevice: device } });
  root = createRoot(document.createElement("div"));
  await act(async () => root.render(createElement(Provider, { store, children: createElement(Probe) })));
}
const flush = () => act(async () => settle(40));

describe("useDeviceConnection", () => {
  const ctx = useFakeShell();
  beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] }));
  afterEach(async () => {
    await act(async () => root.unmount());
    vi.useRealTimers();
  });

  it("sends the saved options once, subscribes at connected and warns once after 60 s without data", async () => {
    await mount();
    let ok = false;
    await act(async () => {
      ok = await ops.connect("AA", { protocol: "ProtocolKR28", enableInterpolation: false });
    });
    expect(ok).toBe(true);
    expect(ctx.shell.callsOf("connect_device").map((c) => c.args)).toEqual([
      {
        deviceId: "AA",
        options: { enableLsl: false, enableInterpolation: true, enableDcOffset: false, protocol: "ProtocolKR28", lslStreamName: "" },
      },
    ]);
    expect(store.getState().devicePanel.selectedDevice?.status).toBe("connecting");
    await act(async () => store.dispatch(updateDeviceStatus({ deviceId: "AA", status: "connected" })));
    await flush();
    expect(ctx.shell.listenerCount("device-data-update")).toBe(1);
    await act(async () => vi.advanceTimersByTime(59_999));
    expect(store.getState().toasts).toHaveLength(0);
    await act(async () => vi.advanceTimersByTime(1));
    expect(store.getState().toasts.map((t) => [t.type, t.message])).toEqual([["danger", NO_DATA_MESSAGE]]);
    expect(String(store.getState().toasts[0].id)).toMatch(/^[0-9a-f-]{36}$/);
    expect(store.getState().devicePanel.deviceLogs.map((e) => [e.type, e.content])).toEqual([["error", NO_DATA_MESSAGE]]);
    await act(async () => vi.advanceTimersByTime(120_000));
    expect(store.getState().toasts).toHaveLength(1);
  });

  it("a packet before 60 s cancels the warning", async () => {
    await mount();
    await act(async () => void (await ops.connect("AA")));
    await act(async () => store.dispatch(updateDeviceStatus({ deviceId: "AA", status: "connected" })));
    await flush();
    await act(async () => vi.advanceTimersByTime(30_000));
    await act(async () => void ctx.shell.emit("device-data-update", [{ counter: 1 }]));
    await act(async () => vi.advanceTimersByTime(60_000));
    expect(store.getState().toasts.map((t) => t.message)).toEqual(["Device is now streaming data"]);
  });

  it("a refused attach answers false and subscribes nothing", async () => {
    ctx.shell.handle("connect_device", () => false);
    await mount();
    let ok = true;
    await act(async () => {
      ok = await ops.connect("AA");
    });
    expect(ok).toBe(false);
    await act(async () => store.dispatch(updateDeviceStatus({ deviceId: "AA", status: "connected" })));
    await flush();
    expect(ctx.shell.listenerCount("device-data-update")).toBe(0);
  });

  it("detach resets the device fields; a refused detach leaves them", async () => {
    await mount();
    await act(async () => {
      store.dispatch({ type: "devicePanel/setBatteryLevel", payload: 80 });
      store.dispatch({ type: "devicePanel/setDeviceToLink", payload: device });
    });
    ctx.shell.fail("disconnect_device", "busy", 1);
    let result: boolean | undefined = true;
    await act(async () => {
      result = await ops.disconnect("AA");
    });
    expect(result).toBeUndefined();
    expect(store.getState().devicePanel).toMatchObject({ batteryLevel: 80, deviceToLink: device });
    await act(async () => {
      result = await ops.disconnect("AA");
    });
    await flush();
    expect(result).toBe(true);
    const s = store.getState().devicePanel;
    expect(s).toMatchObject({ batteryLevel: null, deviceToLink: null, activeRecording: false, qualityMode: "standard" });
    expect(s.selectedDevice).toEqual({ status: "disconnected", connectionState: "disconnected", osStatus: "Not Connected" });
  });

  it("a refused detach keeps the data, status-line and quality listeners; one that goes through ends the data listener", async () => {
    await mount();
    await act(async () => void (await store.dispatch(selectDevice("AA"))));
    await act(async () => void (await ops.connect("AA")));
    await act(async () => store.dispatch(updateDeviceStatus({ deviceId: "AA", status: "connected" })));
    await flush();
    const events = ["device-data-update", "device-status-update", "signal-quality-update"];
    const counts = () => events.map((e) => ctx.shell.listenerCount(e));
    expect(counts()).toEqual([1, 1, 1]);
    ctx.shell.fail("disconnect_device", "busy", 1);
    await act(async () => void (await ops.disconnect("AA")));
    expect(counts()).toEqual([1, 1, 1]);
    await act(async () => void ctx.shell.emit("device-data-update", [{ counter: 9 }]));
    expect(store.getState().devicePanel.recordingData).toMatchObject({ counter: 9 });
    await act(async () => void (await ops.disconnect("AA")));
    await flush();
    // Selecting no device listens to status lines and quality again, one listener each.
    expect(counts()).toEqual([0, 1, 1]);
  });
});
