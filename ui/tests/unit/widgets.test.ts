import { describe, expect, it } from "vitest";
import { formatRecordingTime } from "../../src/widgets/recordingTime";
import { statusRow } from "../../src/widgets/StatusBadge";
import { placeBubble } from "../../src/widgets/tooltipPlacement";
import { stackPlacement } from "../../src/widgets/toastClearance";

describe("formatRecordingTime", () => {
  it.each([
    [0, "00s"],
    [7, "07s"],
    [59, "59s"],
    [60, "01m:00s"],
    [3600 + 120 + 5, "01h:02m:05s"],
    [86400 + 1, "1d:00h:00m:01s"],
    [10 * 86400, "10d:00h:00m:00s"],
  ])("%i seconds read %s", (seconds, text) => {
    expect(formatRecordingTime(seconds)).toBe(text);
  });
});

describe("StatusBadge rows", () => {
  it.each([
    ["connected", "Attached", false],
    ["recording", "Recording", false],
    ["connecting", "Attaching", true],
    ["stopping", "Stopping", true],
    ["disconnected", "Detached", false],
    ["stopped", "Detached", false],
    ["failed", "Detached", false],
    ["", "Detached", false],
    [undefined, "Detached", false],
    ["constructor", "Detached", false],
  ])("%s shows %s", (status, label, pulse) => {
    expect(statusRow(status)).toMatchObject({ label, pulse });
  });
});

describe("tooltip placement", () => {
  const room = { width: 800, height: 600 };
  const bubble = { width: 200, height: 40 };
  const tile = (left: number, top: number) => ({ left, top, width: 150, height: 300 });
  it.each([
    ["fits on its side", "right", tile(100, 100), { side: "right", x: 0, y: 0 }],
    // The last column: 650 + 150 + 24 + 200 passes 792, the left side fits.
    ["leaves the window at the right edge: flips left", "right", tile(630, 100), { side: "left", x: 0, y: 0 }],
    ["fits on neither side: slides inside over the child", "right", { left: 180, top: 100, width: 440, height: 300 }, { side: "right", x: 792 - 844, y: 0 }],
    ["too low along its side: slides up", "right", { left: 100, top: 560, width: 40, height: 40 }, { side: "right", x: 0, y: 592 - 600 }],
    ["above, at the top edge: flips below", "top", { left: 300, top: 10, width: 40, height: 40 }, { side: "bottom", x: 0, y: 0 }],
    ["below, near the left edge: slides right", "bottom", { left: 0, top: 100, width: 40, height: 40 }, { side: "bottom", x: 8 - (20 - 100), y: 0 }],
  ] as const)("%s", (_, wanted, child, placed) => {
    expect(placeBubble(wanted, child, bubble, room)).toEqual(placed);
  });
});

describe("toast stack placement", () => {
  const room = { width: 1280, height: 800 };
  const stack = (height: number) => ({ width: 320, height });
  const control = (top: number, bottom: number, left = 104, right = 1240) => ({ left, top, right, bottom });
  it.each([
    ["no control shown", null, stack(300), { top: 16 }],
    ["a short stack above the control", control(170, 290), stack(140), { top: 16 }],
    ["a stack reaching the control goes under it", control(170, 290), stack(160), { top: 298 }],
    ["a control left of the stack", control(0, 300, 104, 900), stack(300), { top: 16 }],
    ["a control scrolled out above", control(-200, -80), stack(300), { top: 16 }],
    ["a control at the bottom: the stack ends above it", control(700, 790), stack(720), { bottom: 108 }],
  ] as const)("%s", (_, shown, size, placed) => {
    expect(stackPlacement(shown, size, room)).toEqual(placed);
  });
});
