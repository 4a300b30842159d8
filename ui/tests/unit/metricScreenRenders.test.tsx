// What a metric packet and a recording second render on the metric screen: only the parts that show them.
import { act, createElement, type FunctionComponent } from "react";
import { createRoot, type Root } from "react-dom/client";
import { Provider } from "react-redux";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { ENGINE_CHECK_GAP_MS, PUBLISH_MS } from "../../src/hooks/useMetricSession";
import { FIRST_CHECK_DELAY_MS } from "../../src/hooks/useSoftwareUpdate";
// Loaded here, so that the sidebar's update check, which loads it, ends in its first second.
import "../../src/bridge/updater";
import { MetricScreen } from "../../src/screens/MetricScreen/MetricScreen";
import { makeStore } from "../../src/store";
import { initialDevicePanelState } from "../../src/store/devicePanelSlice";
import { useFakeShell } from "./helpers";
import { ID, listedKR28, savedKR28 } from "../kr28Records.mjs";
import { advance, contact, fakeClock, flush, focus, line } from "./metricKit";

const counting = vi.hoisted(() => {
  const renders = new Map<string, number>();
  // The real component, counted each time it renders.
  const counted = <P,>(name: string, component: FunctionComponent<P>) =>
    function Counted(props: P) {
      renders.set(name, (renders.get(name) ?? 0) + 1);
      return component(props);
    };
  // The module with one of its components counted.
  const replaced = (module: Record<string, unknown>, component: string, name: string) => ({
    ...module,
    [component]: counted(name, module[component] as FunctionComponent<object>),
  });
  return { renders, replaced };
});
vi.mock("../../src/screens/NavigationSidebar/NavigationSidebar", async (original) => counting.replaced(await original(), "NavigationSidebar", "sidebar"));
vi.mock("../../src/screens/MetricScreen/MetricHeader", async (original) => counting.replaced(await original(), "MetricHeader", "header"));
vi.mock("../../src/widgets/RecordingControl", async (original) => counting.replaced(await original(), "RecordingControl", "recording"));
vi.mock("../../src/screens/MetricScreen/ContactQuality", async (original) => counting.replaced(await original(), "ContactQualityPanel", "contact"));
vi.mock("../../src/screens/MetricScreen/FocusBar", async (original) => counting.replaced(await original(), "FocusBar", "focus"));

const ctx = useFakeShell({ devices: [listedKR28()] });
let root: Root;
let container: HTMLDivElement;
beforeEach(() => {
  fakeClock();
  ctx.shell.modelEngineStatus();
});
afterEach(async () => {
  await act(async () => root.unmount());
  container.remove();
  vi.useRealTimers();
});

const PARTS = ["sidebar", "header", "recording", "contact", "focus"];
/** The renders of each part while `happen` runs. */
async function rendersDuring(happen: () => Promise<void>): Promise<Record<string, number>> {
  counting.renders.clear();
  await happen();
  return Object.fromEntries(PARTS.map((part) => [part, counting.renders.get(part) ?? 0]));
}
const packets = (batch: unknown[]) => async () => {
  await act(async () => void ctx.shell.emit("device-data-update", batch));
  await advance(PUBLISH_MS);
};

it("a packet renders the part that shows it, a recording second the recording control; the rest stays", async () => {
  const store = makeStore({ devicePanel: { ...initialDevicePanelState, deviceToLink: savedKR28(), deviceMode: "metric", outputDirectory: "/rec" } });
  container = document.createElement("div");
  document.body.appendChild(container);
  root = createRoot(container);
  await act(async () => root.render(createElement(Provider, { store, children: createElement(MetricScreen) })));
  await flush();
  ctx.shell.setDeviceStatus(ID, "connected");
  await act(async () => void ctx.shell.emit("device-status-update", line("Device connected")));
  await advance(ENGINE_CHECK_GAP_MS);
  await packets([contact(3, 3), focus(0.4)])();
  const start = [...container.querySelectorAll("button")].find((b) => b.textContent?.trim() === "Start Recording")!;
  await act(async () => start.click());
  await flush();
  expect(container.textContent).toContain("Stop Recording");
  // Past the engine's answers to the start, the stream's gap after its status lines and the
  // sidebar's first update check.
  await advance(FIRST_CHECK_DELAY_MS + 500);

  // The recording's seconds at 2, 3 and 4 s.
  expect(await rendersDuring(() => advance(3000))).toEqual({ sidebar: 0, header: 0, recording: 3, contact: 0, focus: 0 });
  expect(container.textContent).toContain("04s");
  expect(await rendersDuring(packets([contact(4, 3), focus(0.5)]))).toEqual({ sidebar: 0, header: 0, recording: 0, contact: 1, focus: 1 });
  expect(await rendersDuring(packets([focus(0.6)]))).toEqual({ sidebar: 0, header: 0, recording: 0, contact: 0, focus: 1 });
  expect(await rendersDuring(packets([contact(2, 2)]))).toEqual({ sidebar: 0, header: 0, recording: 0, contact: 1, focus: 0 });
});
