import { describe, expect, it } from "vitest";
import { formatRecordingTime } from "../../src/widgets/recordingTime";
import { statusRow } from "../../src/widgets/StatusBadge";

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
