import { act, createElement } from "react";
import { createRoot, type Root } from "react-dom/client";
import { Provider } from "react-redux";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { makeStore } from "../../src/store";
import { initialDevicePanelState } from "../../src/store/devicePanelSlice";
import { BatteryIndicator, batteryFill, batteryPercent } from "../../src/screens/RawDataScreen/BatteryIndicator";
import { FirmwareBadge } from "../../src/screens/RawDataScreen/FirmwareBadge";
import { SessionLogItem } from "../../src/screens/RawDataScreen/SessionLogItem";
import { formatLogContent, formatLogTime } from "../../src/screens/RawDataScreen/logFormat";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe("formatLogContent", () => {
  it.each([
    ["Device attached", "Device Attached"],
    ["[CMD] enable_raw_mode", "[Cmd] Enable Raw Mode"],
    ["re-attach", "Re Attach"],
    ["  BATTERY level_OK  ", "Battery Level Ok"],
    ["(disconnect)... 3rd µV", "(Disconnect)... 3rd µV"],
    ["", ""],
    [undefined, ""],
  ])("%j reads %j", (text, expected) => {
    expect(formatLogContent(text)).toBe(expected);
  });
});

describe("formatLogTime", () => {
  // Zone-less texts are the library's local times, so these hold in every zone; the tests run in
  // the default en-US locale, whose mark follows a narrow no-break space.
  it.each([
    ["2026-03-01T00:05:12.345", "12:05 AM"],
    ["2026-03-01T09:30:00.000", "09:30 AM"],
    ["2026-03-01T12:30:00.000", "12:30 PM"],
    ["2026-03-01T23:59:59.999", "11:59 PM"],
    ["not a time", ""],
  ])("%s shows %s", (timestamp, shown) => {
    expect(formatLogTime(timestamp).replace(/\s/g, " ")).toBe(shown);
  });
});

describe("battery level", () => {
  it.each([
    [76, 76, "bg-green-500"],
    [75, 75, "bg-yellow-400"],
    [21, 21, "bg-yellow-400"],
    [20, 20, "bg-red-500"],
    [100.4, 100, "bg-green-500"],
    [180, 100, "bg-green-500"],
    [-5, 0, "bg-red-500"],
  ])("%d shows %d%% in %s", (level, percent, fill) => {
    expect(batteryPercent(level)).toBe(percent);
    expect(batteryFill(percent)).toBe(fill);
  });

  it.each([null, undefined, Number.NaN, Number.POSITIVE_INFINITY, "80"])("%j shows no gauge", (level) => {
    expect(batteryPercent(level)).toBeNull();
  });
});

describe("header pieces", () => {
  let root: Root;
  let host: HTMLDivElement;
  beforeEach(() => {
    host = document.createElement("div");
    root = createRoot(host);
  });
  afterEach(async () => act(async () => root.unmount()));

  const render = (devicePanel: Partial<typeof initialDevicePanelState>) =>
    act(async () => {
      const store = makeStore({ devicePanel: { ...initialDevicePanelState, ...devicePanel } });
      root.render(createElement(Provider, { store, children: [createElement(BatteryIndicator, { key: "b" }), createElement(FirmwareBadge, { key: "f" })] }));
    });
  const status = { status: "connected", connectionState: "", osStatus: "Connected" };

  it.each([
    ["a level and a selected device", { batteryLevel: 64.6, selectedDevice: { id: "K1", ...status } }, "65%"],
    ["no selected device id", { batteryLevel: 64, selectedDevice: status }, ""],
    ["a version", { firmwareVersion: "3.0.2" }, "v3.0.2"],
    ["an empty version", { firmwareVersion: "" }, ""],
  ])("with %s shows %j", async (_label, devicePanel, text) => {
    await render(devicePanel);
    expect(host.textContent).toBe(text);
  });
});

describe("SessionLogItem", () => {
  it.each([
    ["info", "text-blue-600", "bg-indigo-50"],
    ["warning", "text-yellow-600", "bg-amber-50"],
    ["error", "text-red-600", "bg-red-50"],
    ["other", "text-gray-500", "bg-indigo-50"],
  ])("%s: tag %s on %s", async (type, tag, row) => {
    const host = document.createElement("ul");
    const root = createRoot(host);
    const log = { id: "1", timestamp: "2026-03-01T09:04:00.000", content: "device_connected", type } as never;
    await act(async () => root.render(createElement(SessionLogItem, { log })));
    const item = host.firstElementChild!;
    expect(item.textContent?.replace(/\s/g, " ")).toBe(`09:04 AM [${type.toUpperCase()}] Device Connected`);
    expect(item.className).toContain(row);
    expect(item.className).toContain("truncate");
    expect(item.children[1].className).toContain(tag);
    await act(async () => root.unmount());
  });
});
