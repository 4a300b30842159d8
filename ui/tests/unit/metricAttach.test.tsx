// The Metric Mode attach from the device list, through the whole frame, and leaving the screen.
import { act, createElement, StrictMode, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { Provider } from "react-redux";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppRoot } from "../../src/AppRoot";
import { loadDeferredParts } from "../../src/deferredParts";
import { ENGINE_CHECK_GAP_MS } from "../../src/hooks/useMetricSession";
import { makeStore, type AppStore } from "../../src/store";
import { clearDeviceToLink, setDeviceMode, setDeviceToLink } from "../../src/store/devicePanelSlice";
import { useFakeShell } from "./helpers";
import { ID, listedKR28, savedKR28 } from "../kr28Records.mjs";
import { advance, fakeClock, flush, line } from "./metricKit";

const storage = JSON.stringify({ config: { saveToPath: "/rec", lastSelectedDevice: null, lastSelectedProtocol: null }, devices: [savedKR28()] });
const METRIC_OPTIONS = { connectionType: "ble", protocol: "ProtocolKR28", sessionType: "metrics", enableLsl: true };

let root: Root;
let container: HTMLDivElement;
let store: AppStore;
afterEach(async () => {
  await act(async () => root.unmount());
  container.remove();
  vi.useRealTimers();
});

async function openApp(strict: boolean) {
  store = makeStore();
  container = document.createElement("div");
  document.body.appendChild(container);
  root = createRoot(container);
  const tree: ReactNode = createElement(Provider, { store, children: createElement(AppRoot) });
  await act(async () => root.render(strict ? createElement(StrictMode, null, tree) : tree));
  await flush();
  await advance(0);
  // As shortly after the page's start: the screens' scripts are there.
  await act(async () => void (await loadDeferredParts()));
}
const button = (name: string) =>
  [...container.querySelectorAll("button, a")].find((b) => b.textContent?.trim() === name || b.getAttribute("aria-label") === name) as HTMLElement | undefined;

async function clickMetricMode() {
  await act(async () => button("Metric Mode")!.click());
  await flush();
  expect(container.querySelector('[data-testid="metric-screen"]')).not.toBeNull();
}

describe.each([
  ["in StrictMode", true],
  ["without StrictMode", false],
])("Metric Mode from the device card %s", (_name, strict) => {
  const ctx = useFakeShell({ devices: [listedKR28()], appDataFiles: { "storage.json": storage } });
  beforeEach(() => {
    fakeClock();
    ctx.shell.modelEngineStatus();
  });

  it("sends exactly one connect_device with exactly the fixed options, also when two store updates render together", async () => {
    await openApp(strict);
    await clickMetricMode();
    await act(async () => {
      // The card's pair again, rendered as one: same device, same mode.
      store.dispatch(setDeviceToLink({ ...savedKR28() }));
      store.dispatch(setDeviceMode("metric"));
    });
    await flush();
    await advance(ENGINE_CHECK_GAP_MS);
    expect(ctx.shell.callsOf("connect_device").map((c) => c.args)).toEqual([{ deviceId: ID, options: METRIC_OPTIONS }]);
    expect(ctx.shell.callsOf("disconnect_device")).toHaveLength(0);
    expect(ctx.shell.listenerCount("device-status-update")).toBeGreaterThan(0);
  });

  it("the sidebar's detach detaches once and shows no error toast", async () => {
    await openApp(strict);
    await clickMetricMode();
    ctx.shell.setDeviceStatus(ID, "connected");
    await act(async () => void ctx.shell.emit("device-status-update", line("Device connected")));
    await advance(ENGINE_CHECK_GAP_MS);
    await act(async () => button("Devices")!.click());
    await act(async () => button("Detach Device")!.click());
    await flush();
    await advance(0);
    expect(container.querySelector('[data-testid="metric-screen"]')).toBeNull();
    expect(ctx.shell.callsOf("disconnect_device")).toHaveLength(1);
    expect(store.getState().toasts.filter((t) => t.type === "danger")).toEqual([]);
  });

  it.each([
    ["still attached", "connected", 1],
    ["already failed", "failed", 0],
  ])("leaving the screen while the headset is %s (engine %s) detaches it %i time(s)", async (_state, engine, detaches) => {
    await openApp(strict);
    await clickMetricMode();
    ctx.shell.setDeviceStatus(ID, engine);
    await act(async () => void ctx.shell.emit("device-status-update", line("any line")));
    await advance(ENGINE_CHECK_GAP_MS);
    await act(async () => store.dispatch(clearDeviceToLink()));
    await flush();
    expect(ctx.shell.callsOf("disconnect_device")).toHaveLength(detaches);
  });
});
