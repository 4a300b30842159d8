import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LiveDataPanel } from "../../src/screens/RawDataScreen/LiveData/LiveDataPanel";
import { detectProtocolFromData } from "../../src/screens/RawDataScreen/LiveData/detectProtocolFromData";
import { formatStartTimeOffset } from "../../src/screens/RawDataScreen/LiveData/formatStartTimeOffset";
import type { PacketData } from "../../src/types";
import { useStoreRenderer } from "./helpers";
import { log } from "../../src/log";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const eeg = (base: number) => Object.fromEntries(Array.from({ length: 12 }, (_, i) => [`ch${i + 1}RawEEG`, base + i + 0.456]));

// One packet per model with the keys its decoder emits (values chosen to show the rounding).
const TOLVAR: PacketData = {
  bluetoothTimestamp: "2026-01-01T10:00:00.000",
  epochTimestamp: "2026-01-01T10:00:00.000",
  timestampOffset: 3_723_004,
  eventMarker: 3,
  ref: 1,
  drl: 2,
  ...eeg(10),
  accelerometerX: 1.234,
  accelerometerY: -9.816,
  accelerometerZ: 7,
  gyroscopeX: 120,
  gyroscopeY: -3,
  gyroscopeZ: 0,
  heartRate: 72,
  contactMicrophoneCh1: 3.14159,
  contactMicrophoneCh2: 250.006,
  checksum: 17,
};
const KR28: PacketData = { eventId: 1, counter: 4, featureStatus: 0, checksum: 9, ref: 1, drl: 2, ...eeg(-5) };
const PEXA: PacketData = { timestampOffset: 59_999, eventMarker: 0, accelerometerX: 2.5, gyroscopeZ: -1.111, ...eeg(100) };

const view = useStoreRenderer();
let warn: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  warn = vi.spyOn(log, "warn");
  vi.spyOn(log, "debug");
});
afterEach(() => vi.restoreAllMocks());

const q = (selector: string) => view.host.querySelector(selector);
const panelName = () => q("[data-panel]")?.getAttribute("data-panel") ?? null;
const tileValue = (tile: string) => q(`[data-tile="${tile}"] [data-value]`)?.textContent;
const tileUnitText = (tile: string) => q(`[data-tile="${tile}"]`)?.textContent;
const dotColour = (tile: string) => (q(`[data-tile="${tile}"] [data-dot]`) as HTMLElement | null)?.style.backgroundColor ?? null;
const axes = (card: string) => Array.from(view.host.querySelectorAll(`[data-card="${card}"] [data-axis] [data-value]`), (e) => e.textContent);
const channels = () => Array.from(view.host.querySelectorAll("[data-channel] [data-value]"), (e) => e.textContent);
const rgb = (hex: string) => `rgb(${[1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).join(", ")})`;
const GREEN = rgb("#10B981");
const RED = rgb("#EF4444");
const AMBER = rgb("#F59E0B");
const GREY = rgb("#9CA3AF");

describe("detectProtocolFromData", () => {
  it.each([
    ["KR28 key wins over the microphone key", { featureStatus: 1, contactMicrophoneCh1: 0 }, "ProtocolKR28"],
    ["presence counts, not the value", { featureStatus: null as unknown as number }, "ProtocolKR28"],
    ["microphone key", { contactMicrophoneCh1: 0 }, "ProtocolTolvar"],
    ["accelerometer with channel 12", { accelerometerX: 0, ch12RawEEG: 0 }, "ProtocolPEXA"],
    ["accelerometer without channel 12", { accelerometerX: 0 }, "ProtocolTolvar"],
    ["channel 12 without accelerometer", { ch12RawEEG: 0 }, "ProtocolTolvar"],
    ["empty packet", {}, "ProtocolTolvar"],
    ["the fixtures", KR28, "ProtocolKR28"],
    ["", TOLVAR, "ProtocolTolvar"],
    ["", PEXA, "ProtocolPEXA"],
  ])("%s", (_name, packet, protocol) => {
    expect(detectProtocolFromData(packet as PacketData)).toBe(protocol);
  });
});

describe("formatStartTimeOffset", () => {
  it.each([
    [59_999, "00:00:59:999"],
    [3_723_004, "01:02:03:004"],
    [360_000_000, "100:00:00:000"],
    [1, "00:00:00:001"],
    [0, "N/A"],
    [undefined, "N/A"],
    [null, "N/A"],
  ])("%s ms gives %s", (ms, text) => {
    expect(formatStartTimeOffset(ms)).toBe(text);
  });
});

describe("LiveDataPanel choice", () => {
  it.each([
    [null, TOLVAR, "Tolvar"],
    [null, KR28, "KR28"],
    [null, PEXA, "Pexa"],
    [null, { featureStatus: 0, contactMicrophoneCh1: 1 }, "KR28"],
    [null, { accelerometerX: 4 }, "Tolvar"],
    ["", KR28, "KR28"],
    ["ProtocolTolvar", KR28, "Tolvar"],
    ["ProtocolKR28", TOLVAR, "KR28"],
    ["ProtocolPEXA", KR28, "Pexa"],
  ])("selected %j with a packet picks the %s panel", async (selectedProtocol, packet, panel) => {
    await view.render(<LiveDataPanel data={packet as PacketData} />, { selectedProtocol });
    expect(panelName()).toBe(panel);
  });

  it("renders nothing without a packet", async () => {
    await view.render(<LiveDataPanel data={null} />, { selectedProtocol: "ProtocolKR28" });
    expect(view.host.innerHTML).toBe("");
    await view.rerender(<LiveDataPanel />);
    expect(view.host.innerHTML).toBe("");
  });

  it("a selected protocol without a panel shows the grey notice and warns at every redraw", async () => {
    await view.render(<LiveDataPanel data={KR28} />, { selectedProtocol: "ProtocolOther" });
    expect(panelName()).toBeNull();
    expect(q("p")!.textContent).toBe("Unsupported protocol data");
    expect(q("p")!.className).toContain("text-center");
    expect(q("p")!.className).toContain("text-gray-500");
    await view.rerender(<LiveDataPanel data={{ ...KR28, counter: 5 }} />);
    expect(warn.mock.calls).toEqual([["No session data component found for protocol: ProtocolOther"], ["No session data component found for protocol: ProtocolOther"]]);
  });

  it("a KR28 packet in the Tolvar layout shows zeros for what it lacks", async () => {
    await view.render(<LiveDataPanel data={KR28} />, { selectedProtocol: "ProtocolTolvar" });
    expect(tileValue("Start-Time Offset")).toBe("N/A");
    expect(axes("Accelerometer")).toEqual(["0.00", "0.00", "0.00"]);
    expect(tileValue("Event Marker")).toBe("0");
    expect(tileValue("Contact Mic 1")).toBe("0.00");
  });
});

describe("TolvarDataPanel", () => {
  it("shows offset, motion, markers and microphones of the packet, rounded, and never the heart rate", async () => {
    await view.render(<LiveDataPanel data={TOLVAR} />);
    expect(q('[data-tile="Start-Time Offset"]')!.textContent).toBe("Start-Time Offset (HR:MIN:SEC:miliSECS)01:02:03:004");
    expect(axes("Accelerometer")).toEqual(["1.23", "-9.82", "7.00"]);
    expect(axes("Gyroscope")).toEqual(["120.00", "-3.00", "0.00"]);
    expect(q('[data-card="Accelerometer"]')!.textContent).toContain("(m/s²)");
    expect(q('[data-card="Gyroscope"]')!.textContent).toContain("(°/s)");
    expect(tileValue("Heart Rate")).toBe("--");
    expect(tileUnitText("Heart Rate")).toContain("BPM");
    expect(dotColour("Heart Rate")).toBeNull();
    expect(tileValue("Event Marker")).toBe("3");
    expect(dotColour("Event Marker")).toBe(GREEN);
    expect(tileValue("Contact Mic 1")).toBe("3.14");
    expect(tileValue("Contact Mic 2")).toBe("250.01");
    expect(tileUnitText("Contact Mic 2")).toContain("µV");
    expect(q("[data-channel]")).toBeNull();
  });

  it("reads in rows: offset and packet loss, the two motion cards, heart rate, marker and microphones", async () => {
    await view.render(<LiveDataPanel data={TOLVAR} />);
    const order = Array.from(view.host.querySelectorAll("[data-tile],[data-card]"), (e) => e.getAttribute("data-tile") ?? e.getAttribute("data-card"));
    expect(order).toEqual(["Start-Time Offset", "Packet Loss", "Accelerometer", "Gyroscope", "Heart Rate", "Event Marker", "Contact Mic 1", "Contact Mic 2"]);
  });

  it("labels turn short below the large breakpoint", async () => {
    await view.render(<LiveDataPanel data={TOLVAR} />);
    const short = (sel: string) => q(`${sel} [data-label="short"]`)!;
    const full = (sel: string) => q(`${sel} [data-label="full"]`)!;
    for (const [sel, long, brief] of [
      ['[data-card="Accelerometer"]', "Accelerometer", "Accel"],
      ['[data-card="Gyroscope"]', "Gyroscope", "Gyro"],
      ['[data-tile="Heart Rate"]', "Heart Rate", "HR"],
      ['[data-tile="Event Marker"]', "Event Marker", "Event"],
      ['[data-tile="Contact Mic 1"]', "Contact Mic 1", "CM1"],
      ['[data-tile="Contact Mic 2"]', "Contact Mic 2", "CM2"],
      ['[data-tile="Packet Loss"]', "Packet Loss", "Packet Loss"],
    ]) {
      expect([full(sel).textContent, short(sel).textContent]).toEqual([long, brief]);
      expect(full(sel).className).toContain("hidden lg:inline");
      expect(short(sel).className).toContain("lg:hidden");
    }
  });

  it("an empty packet shows zeros, N/A and the red marker dot", async () => {
    await view.render(<LiveDataPanel data={{}} />);
    expect(panelName()).toBe("Tolvar");
    expect(tileValue("Start-Time Offset")).toBe("N/A");
    expect([...axes("Accelerometer"), ...axes("Gyroscope")]).toEqual(Array(6).fill("0.00"));
    expect(tileValue("Event Marker")).toBe("0");
    expect(dotColour("Event Marker")).toBe(RED);
    expect([tileValue("Contact Mic 1"), tileValue("Contact Mic 2")]).toEqual(["0.00", "0.00"]);
  });

  it.each([
    [null, "--", GREY],
    [0, "0.0%", GREEN],
    [5, "5.0%", GREEN],
    [5.04, "5.0%", AMBER],
    [10, "10.0%", AMBER],
    [10.06, "10.1%", RED],
  ])("packet loss %s shows %s with its dot", async (packetLoss, text, colour) => {
    await view.render(<LiveDataPanel data={TOLVAR} />, { packetLoss });
    expect(tileValue("Packet Loss")).toBe(text);
    expect(dotColour("Packet Loss")).toBe(colour);
  });
});

describe("PexaDataPanel and KR28DataPanel", () => {
  it("Pexa: offset, motion, marker and the twelve channels, no packet loss, heart rate or microphones", async () => {
    await view.render(<LiveDataPanel data={PEXA} />);
    expect(tileValue("Start-Time Offset")).toBe("00:00:59:999");
    expect(axes("Accelerometer")).toEqual(["2.50", "0.00", "0.00"]);
    expect(axes("Gyroscope")).toEqual(["0.00", "0.00", "-1.11"]);
    expect(tileValue("Event Marker")).toBe("0");
    expect(dotColour("Event Marker")).toBe(RED);
    expect(channels()).toEqual(Array.from({ length: 12 }, (_, i) => (100 + i + 0.456).toFixed(2)));
    for (const absent of ["Packet Loss", "Heart Rate", "Contact Mic 1"]) expect(q(`[data-tile="${absent}"]`)).toBeNull();
  });

  it("KR28: only the channel grid, each cell titled and in µV, a missing channel 0.00", async () => {
    const { ch7RawEEG: _dropped, ...packet } = KR28;
    await view.render(<LiveDataPanel data={packet} />);
    expect(q('[data-card="EEG Channels"]')!.firstElementChild!.textContent).toBe("EEG Channels");
    const cells = Array.from(view.host.querySelectorAll("[data-channel]"));
    expect(cells.map((c) => c.firstElementChild!.textContent)).toEqual(Array.from({ length: 12 }, (_, i) => `Channel ${i + 1}`));
    expect(cells.every((c) => c.textContent!.endsWith(" µV"))).toBe(true);
    expect(channels()).toEqual(["-4.54", "-3.54", "-2.54", "-1.54", "-0.54", "0.46", "0.00", "2.46", "3.46", "4.46", "5.46", "6.46"]);
    expect(view.host.querySelectorAll("[data-tile]").length).toBe(0);
  });
});
