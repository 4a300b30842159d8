import { createElement } from "react";
import { describe, expect, it, vi } from "vitest";
import { CharacteristicSelect } from "../../src/tools/shared/CharacteristicSelect";
import { BLE_DEV_TOOL_COMMANDS, DEV_TOOL_COMMANDS } from "../../src/tools/shared/devToolCommands";
import { actionRefusal } from "../../src/tools/shared/devToolTexts";
import { statusTextColor } from "../../src/tools/shared/statusText";
import { logTime } from "../../src/tools/DevToolPanel/devToolLog";
import { choose, optionTexts, render, useMount } from "./devToolsDom";

const CHARS = [
  { uuid: "0000FE01-0000-1000-8000-00805F9B34FB", service: "FE00", props: "Read,Notify" },
  { uuid: "0000FE02-0000-1000-8000-00805F9B34FB", service: "FE00", props: "" },
];

describe("statusTextColor", () => {
  it.each([
    ["✓ Subscribed", "text-green-600"],
    ["✗ Write rejected", "text-red-600"],
    ["Sending…", "text-gray-500"],
    [" ✓ leading blank", "text-gray-500"],
    ["", "text-gray-500"],
  ])("%j is %s", (text, colour) => {
    expect(statusTextColor(text)).toBe(colour);
  });
});

describe("CharacteristicSelect", () => {
  const ctx = useMount();
  it.each([
    ["— connect & refresh —", ["— connect & refresh —", `${CHARS[0].uuid} [Read,Notify]`, `${CHARS[1].uuid} []`]],
    [undefined, [`${CHARS[0].uuid} [Read,Notify]`, `${CHARS[1].uuid} []`]],
  ])("placeholder %j: options in list order", async (placeholder, texts) => {
    const onChange = vi.fn();
    await render(ctx.root, createElement(CharacteristicSelect, { characteristics: CHARS, value: "", onChange, placeholder }));
    const select = ctx.host.querySelector("select")!;
    expect(optionTexts(select)).toEqual(texts);
    expect(select.className).toContain("font-mono");
    await choose(select, `${CHARS[1].uuid} []`);
    expect(onChange).toHaveBeenCalledWith(CHARS[1].uuid);
  });
});

describe("canned command lists", () => {
  it("the BLE list is the raw list and three Tolvar rows, their tag in one column", () => {
    expect(DEV_TOOL_COMMANDS).toHaveLength(15);
    expect(BLE_DEV_TOOL_COMMANDS.slice(0, 15)).toEqual(DEV_TOOL_COMMANDS);
    const tolvar = BLE_DEV_TOOL_COMMANDS.slice(15);
    expect(tolvar.map((c) => c.label.replace(/ +\(Tolvar\)$/, ""))).toEqual(["get_clock", "update_clock", "get_battery_level"]);
    expect(tolvar.map((c) => c.label.indexOf("(Tolvar)"))).toEqual([23, 23, 23]);
    expect(tolvar.every((c) => c.value === "")).toBe(true);
  });

  it("only the session entries carry bytes, after two and three blanks", () => {
    const withBytes = DEV_TOOL_COMMANDS.filter((c) => c.value !== "");
    expect(withBytes).toEqual([
      { label: "start_session  (09 9A 03 35 00)", value: "09 9A 03 35 00" },
      { label: "stop_session   (09 9A 03 36 00)", value: "09 9A 03 36 00" },
    ]);
    expect(DEV_TOOL_COMMANDS.slice(2).every((c) => /^[a-z_]+$/.test(c.label))).toBe(true);
  });
});

describe("logTime", () => {
  it.each([
    [new Date(2026, 0, 1, 14, 3, 7), "14", "03", "07"],
    [new Date(2026, 0, 1, 0, 5, 9), "00", "05", "09"],
  ])("%s shows two digits each on a 24-hour clock", (date, h, m, s) => {
    expect(logTime(date)).toMatch(new RegExp(`^${h}\\D${m}\\D${s}$`));
  });
});

describe("actionRefusal", () => {
  it.each<[boolean, string, string | null]>([
    [false, "", "Not connected"],
    [false, "FE01", "Not connected"],
    [true, "", "Select a characteristic"],
    [true, "FE01", null],
  ])("connected %s, characteristic %j: %j", (isConnected, uuid, text) => {
    expect(actionRefusal(isConnected, uuid)).toBe(text);
  });
});
