import { act, createElement, type ReactElement } from "react";
import { createRoot, type Root } from "react-dom/client";
import { Provider } from "react-redux";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PUBLISH_MS, ENGINE_CHECK_GAP_MS } from "../../src/hooks/useMetricSession";
import { ContactRing, contactStyle, ContactQualityPanel } from "../../src/screens/MetricScreen/ContactQuality";
import { dataView } from "../../src/screens/MetricScreen/DataBox";
import { FocusBar } from "../../src/screens/MetricScreen/FocusBar";
import { MetricScreen } from "../../src/screens/MetricScreen/MetricScreen";
import { makeStore, type AppStore } from "../../src/store";
import { initialDevicePanelState } from "../../src/store/devicePanelSlice";
import type { SavedDevice } from "../../src/types";
import { useFakeShell } from "./helpers";
import { ID, listedKR28, savedKR28 } from "../kr28Records.mjs";
import { advance, contact, fakeClock, flush, focus, line } from "./metricKit";

let root: Root | null = null;
let container: HTMLDivElement;
async function render(element: ReactElement) {
  container = document.createElement("div");
  document.body.appendChild(container);
  root = createRoot(container);
  await act(async () => root!.render(element));
}
afterEach(async () => {
  if (root) await act(async () => root!.unmount());
  root = null;
  container?.remove();
});
const byTestId = (id: string) => container.querySelector(`[data-testid="${id}"]`) as HTMLElement | null;
const allByTestId = (id: string, within: ParentNode = container) => [...within.querySelectorAll(`[data-testid="${id}"]`)] as HTMLElement[];
const button = (name: string) => [...container.querySelectorAll("button")].find((b) => b.textContent?.trim() === name || b.getAttribute("aria-label") === name);

describe("FocusBar", () => {
  it.each([
    [0.645, 65, "bg-emerald-500"],
    [0.6449, 64, "bg-amber-400"],
    [0.4, 40, "bg-amber-400"],
    [0.3949, 39, "bg-red-400"],
    [1.7, 100, "bg-emerald-500"],
    [-0.3, 0, "bg-red-400"],
    [Number.NaN, 0, "bg-red-400"],
    [undefined, 0, "bg-red-400"],
  ])("focus %s shows %i in %s", async (value, shown, colour) => {
    await render(createElement(FocusBar, { data: value === undefined ? { packetType: "p2" } : focus(value) }));
    expect(byTestId("focus-value")?.textContent).toBe(String(shown));
    const fill = byTestId("focus-fill")!;
    expect(fill.className).toContain(colour);
    expect(fill.style.width).toBe(`${shown}%`);
    expect(container.textContent).toContain("/ 100");
    expect(container.textContent).toContain("Focus");
  });
});

describe("contact levels", () => {
  it.each([
    [null, "Waiting…", "bg-gray-200", "bg-gray-400", "text-gray-400"],
    [-1, "Waiting…", "bg-gray-200", "bg-gray-400", "text-gray-400"],
    [5, "Excellent", "bg-blue-50", "bg-blue-500", "text-blue-600"],
    [4, "Good", "bg-teal-50", "bg-teal-500", "text-teal-600"],
    [3, "Connected", "bg-emerald-50", "bg-emerald-500", "text-emerald-600"],
    [2, "Partial", "bg-amber-50", "bg-amber-400", "text-amber-600"],
    [1, "No contact", "bg-red-50", "bg-red-400", "text-red-500"],
    [0, "No contact", "bg-red-50", "bg-red-400", "text-red-500"],
  ])("contactStyle(%s) is %s", (level, label, bg, dot, text) => {
    expect(contactStyle(level)).toEqual({ label, bg, dot, text });
  });

  it.each([
    // ear-cup levels → per side: label, level text, coloured dots, dark border
    [contact(2.5, 7), ["Connected", "3/5", 3, true], ["Excellent", "7/5", 5, true]],
    [contact(1), ["No contact", "1/5", 1, false], ["No contact", "0/5", 0, false]],
    [null, ["Waiting…", null, 0, false], ["Waiting…", null, 0, false]],
  ])("the panel with %j", async (data, left, right) => {
    await render(createElement(ContactQualityPanel, { data }));
    expect(container.textContent).toContain("Sensor contact quality");
    for (const [side, [label, levelText, dots, dark]] of [["left", left], ["right", right]] as const) {
      const ring = byTestId(`contact-${side}`)!;
      const style = contactStyle(levelText === null ? null : Number(String(levelText).split("/")[0]));
      expect(ring.textContent).toContain(label as string);
      expect(ring.textContent?.includes("/5")).toBe(levelText !== null);
      if (levelText !== null) expect(ring.textContent).toContain(levelText);
      expect(allByTestId("contact-dot", ring).filter((d) => d.className.includes(style.dot) && !d.className.includes("bg-gray-200"))).toHaveLength(dots as number);
      const border = allByTestId("contact-ring", ring)[0].className;
      expect(border.includes("border-gray-200")).toBe(!dark);
    }
  });

  it("draws the side letter", async () => {
    await render(createElement(ContactRing, { side: "RIGHT", level: 4 }));
    expect(byTestId("contact-ring")?.textContent).toBe("R4/5");
  });
});

describe("dataView", () => {
  it.each([
    ["connecting", true, 9, "attaching"],
    ["idle", true, 9, "detached"],
    ["connected", true, 0, "focus"],
    ["stopping", true, 0, "focus"],
    ["recording", false, 0, "noPackets"],
    ["connected", false, 3, "waiting"],
    ["stopping", false, 3, "none"],
  ] as const)("%s, focus received %s, %i packets: %s", (status, hasFocus, count, view) => {
    expect(dataView(status, hasFocus, count)).toBe(view);
  });
});

describe("MetricScreen", () => {
  const ctx = useFakeShell({ devices: [listedKR28()] });
  let store: AppStore;
  beforeEach(() => {
    fakeClock();
    ctx.shell.modelEngineStatus();
  });
  afterEach(() => vi.useRealTimers());

  async function show(device: SavedDevice | null = savedKR28(), members: Partial<typeof initialDevicePanelState> = {}) {
    store = makeStore({
      devicePanel: { ...initialDevicePanelState, deviceToLink: device, deviceMode: "metric", outputDirectory: "/rec", showDiagnostics: true, ...members },
    });
    await render(createElement(Provider, { store, children: createElement(MetricScreen) }));
    await flush();
  }
  async function engineConnects() {
    ctx.shell.setDeviceStatus(ID, "connected");
    await act(async () => void ctx.shell.emit("device-status-update", line("Device connected")));
    await advance(ENGINE_CHECK_GAP_MS);
  }
  const text = () => container.textContent ?? "";
  const pills = () => byTestId("metric-pills")!.textContent;

  it("attaches on opening and shows identity, pills and the attaching data row", async () => {
    await show();
    expect(ctx.shell.callsOf("connect_device")).toHaveLength(1);
    expect(container.querySelector("img[alt='KR28-7']")?.getAttribute("src")).toBe("/assets/kr28-headset-Dmj4NZKj.png");
    expect(pills()).toBe("AttachingLSL StreamingInterpolation OffMode: METRIC");
    expect(text()).toContain("Attaching — sending initialization commands…");
    expect(byTestId("contact-panel")).toBeNull();
    expect(text()).toContain(`Connecting to device ${ID}…`);
    expect(text()).toContain("The log shows every device event");
  });

  it.each([
    [{ enableLsl: false, enableInterpolation: true }, true, "AttachingLSL DisabledInterpolation OnMode: METRIC"],
    [{ enableLsl: undefined as unknown as boolean }, false, "AttachingLSL DisabledInterpolation OffMode: METRIC"],
    [{ enableLsl: undefined as unknown as boolean }, true, "AttachingLSL StreamingInterpolation OffMode: METRIC"],
  ])("pills for the device %j with the global LSL default %s", async (members, storeLsl, shown) => {
    await show(savedKR28(members), { enableLsl: storeLsl });
    expect(pills()).toBe(shown);
  });

  it("follows the data: no packets, waiting, then the focus bar with the grouped count", async () => {
    await show();
    await engineConnects();
    expect(pills()).toMatch(/^Attached/);
    expect(text()).toContain("0 packets received — check the diagnostic log below");
    expect(allByTestId("contact-ring").map((r) => r.textContent)).toEqual(["L", "R"]);
    await act(async () => void ctx.shell.emit("device-data-update", [contact(3, 2)]));
    await advance(PUBLISH_MS);
    expect(text()).toContain("Waiting for data stream…");
    expect(allByTestId("contact-ring").map((r) => r.textContent)).toEqual(["L3/5", "R2/5"]);
    await act(async () => void ctx.shell.emit("device-data-update", Array.from({ length: 1233 }, (_, i) => focus(i === 1232 ? 0.81 : 0.1))));
    await advance(PUBLISH_MS);
    expect(byTestId("focus-value")?.textContent).toBe("81");
    expect(byTestId("packet-count")?.textContent).toBe("1,234 packets");
  });

  it("records with the folder and session name, stays stoppable through a 'connected' line, and stops", async () => {
    await show();
    await engineConnects();
    await act(async () => button("Start Recording")!.click());
    await flush();
    expect(ctx.shell.callsOf("start_recording").map((c) => c.args)).toEqual([{ deviceId: ID, path: "/rec", sessionName: "KR28-7" }]);
    expect(pills()).toMatch(/^Recording/);
    await act(async () => void ctx.shell.emit("device-status-update", line("Device connected")));
    await advance(3000);
    expect(pills()).toMatch(/^Recording/);
    expect(text()).toContain("3s");
    expect(button("Stop Recording")?.disabled).toBe(false);
    await act(async () => button("Stop Recording")!.click());
    await flush();
    expect(ctx.shell.callsOf("stop_recording")).toHaveLength(1);
    expect(button("Start Recording")?.disabled).toBe(false);
    expect(text()).toContain("CSV recording stopped — 0 packets saved");
  });

  it("a second click while a start is under way is ignored", async () => {
    await show();
    await engineConnects();
    let release!: () => void;
    ctx.shell.handle("start_recording", () => new Promise((ok) => (release = () => ok(true))));
    await act(async () => {
      button("Start Recording")!.click();
      button("Start Recording")!.click();
    });
    expect(button("Start Recording")?.disabled).toBe(true);
    await act(async () => release());
    await flush();
    expect(ctx.shell.callsOf("start_recording")).toHaveLength(1);
    expect(button("Stop Recording")?.disabled).toBe(false);
  });

  it("a double click whose second click comes after the start finished starts one recording", async () => {
    await show();
    await engineConnects();
    const recordButton = () => button("Start Recording") ?? button("Stop Recording");
    const click = (detail: number) => act(async () => void recordButton()!.dispatchEvent(new MouseEvent("click", { bubbles: true, detail })));
    await click(1);
    await flush();
    expect(button("Stop Recording")?.disabled).toBe(false);
    await click(2);
    await flush();
    expect(ctx.shell.callsOf("start_recording")).toHaveLength(1);
    expect(ctx.shell.callsOf("stop_recording")).toHaveLength(0);
    expect(pills()).toMatch(/^Recording/);
  });

  it("an empty session name records under the display name; a refused start shows a banner that ✕ closes", async () => {
    await show();
    await engineConnects();
    const input = container.querySelector("#sessionName") as HTMLInputElement;
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, "");
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    ctx.shell.fail("start_recording", "disk full", 1);
    await act(async () => button("Start Recording")!.click());
    await flush();
    expect(ctx.shell.callsOf("start_recording")[0].args.sessionName).toBe("KR28-7");
    expect(container.querySelector("[role=alert]")?.textContent).toBe("start_recording returned false✕");
    await act(async () => button("Dismiss error")!.click());
    expect(container.querySelector("[role=alert]")).toBeNull();
  });

  it("hides the diagnostic log while diagnostics are off", async () => {
    await show(savedKR28(), { showDiagnostics: false });
    expect(byTestId("diagnostic-log")).toBeNull();
  });

  it("a device without an id attaches nothing and shows the detached text", async () => {
    await show(savedKR28({ id: "" }));
    expect(ctx.shell.callsOf("connect_device")).toHaveLength(0);
    expect(text()).toContain("Detached — will attempt attachment automatically");
    expect(pills()).toMatch(/^Detached/);
  });
});
