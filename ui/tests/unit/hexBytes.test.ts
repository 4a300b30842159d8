import { describe, expect, it } from "vitest";
import { bytesPreviewText, formatHexBytes, parseHexBytes } from "../../src/tools/shared/hexBytes";

describe("parseHexBytes", () => {
  it.each<[string, number[] | null]>([
    ["", []],
    ["   \t\n", []],
    [" , ", []],
    [",,", []],
    ["  0x9a,, 03  ", [0x9a, 0x03]],
    ["0x9a,,03", [0x9a, 0x03]],
    ["09 9A 03 35 00", [9, 0x9a, 3, 0x35, 0]],
    ["ff FF 0XfF", [255, 255, 255]],
    ["a\tb\nc", [10, 11, 12]],
    ["9z", [9]],
    ["12g4", [0x12]],
    ["100", [256]],
    ["-1", [-1]],
    ["+0x1f", [31]],
    ["-0x10", [-16]],
    ["ZZ", null],
    ["09 9A 03 ZZ", null],
    ["0x", null],
    ["0xg", null],
    ["0x-1", null],
    ["-", null],
    ["+-1", null],
    ["x1", null],
  ])("%j gives %j", (text, expected) => {
    expect(parseHexBytes(text)).toEqual(expected);
  });
});

describe("formatHexBytes and the preview", () => {
  it.each<[number[], string]>([
    [[], ""],
    [[10, 255], "0A FF"],
    [[0, 1, 0x9a], "00 01 9A"],
    [[256], "100"],
  ])("%j formats as %j", (bytes, text) => {
    expect(formatHexBytes(bytes)).toBe(text);
  });

  it.each([
    ["", "Parsed: "],
    ["  0x9a,, 03  ", "Parsed: 9A 03"],
    ["09 9A 03 ZZ", "Parsed: —"],
    ["100", "Parsed: 100"],
  ])("the field %j previews as %j", (text, line) => {
    expect(bytesPreviewText(text)).toBe(line);
  });
});
