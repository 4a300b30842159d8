import { describe, expect, it } from "vitest";
import { canAttach, cardKey, offersMetricMode, orderCards, showsAttachLayer } from "../../src/screens/WelcomeScreen/deviceRules";
import { startingProtocol } from "../../src/dialogs/AddDeviceModal/AddDeviceForm";
import { buildConnectOptions } from "../../src/hooks/useDeviceConnection";
import type { SavedDevice } from "../../src/types";

const C = "Connected";
const N = "Not Connected";

describe("canAttach", () => {
  it.each([
    [false, "ProtocolKR28", C, true],
    [false, "ProtocolKR28", N, false],
    [false, "ProtocolTolvar", C, false],
    [false, "ProtocolPEXA", N, false],
    [false, "", C, false],
    [true, "ProtocolTolvar", N, true],
    [true, "ProtocolPEXA", N, true],
    [true, "ProtocolTolvar", C, true],
    [true, "ProtocolKR28", C, true],
    [true, "ProtocolKR28", N, false],
    [true, "Other", C, true],
    [true, "Other", N, false],
  ])("flag %s, %s, %s: %s", (flag, protocol, osStatus, expected) => {
    expect(canAttach(flag, { protocol, osStatus })).toBe(expected);
  });

  it.each([
    [false, "ProtocolTolvar", C, true],
    [false, "ProtocolTolvar", N, false],
    [true, "ProtocolPEXA", N, true],
    [true, "ProtocolKR28", N, false],
  ])("attach layer: flag %s, %s, %s: %s", (flag, protocol, osStatus, expected) => {
    expect(showsAttachLayer(flag, { protocol, osStatus })).toBe(expected);
  });

  it.each([
    ["ProtocolKR28", true],
    ["ProtocolTolvar", false],
    ["ProtocolPEXA", false],
    ["", false],
  ])("metric mode for %s: %s", (protocol, expected) => {
    expect(offersMetricMode({ protocol })).toBe(expected);
  });
});

describe("card order", () => {
  const d = (name: string, osStatus: string, id = name) => ({ id, name, osStatus });
  it("connected first, by name within each group, equal names in saved order", () => {
    const saved = [d("Alpha", N), d("Zeta", C), d("beta", C), d("Alpha", C), d("x", C, "x2"), d("x", C, "x1")];
    const ordered = orderCards(saved);
    expect(ordered.map((x) => x.id)).toEqual(["Alpha", "beta", "x2", "x1", "Zeta", "Alpha"]);
    expect(saved[0].name).toBe("Alpha");
  });

  it("keys a card by id and OS status", () => {
    expect(cardKey({ id: "AA", osStatus: C })).toBe("AA-Connected");
    expect(cardKey({ id: "AA", osStatus: "" })).toBe("AA-unknown");
  });
});

describe("the form's protocol", () => {
  const edited = (protocol: string) => ({ protocol }) as SavedDevice;
  it.each([
    [false, null, "ProtocolKR28"],
    [true, null, "ProtocolTolvar"],
    [false, edited("ProtocolTolvar"), "ProtocolTolvar"],
    [false, edited("ProtocolPEXA"), "ProtocolPEXA"],
    [true, edited("ProtocolKR28"), "ProtocolKR28"],
  ])("flag %s, editing %o: %s", (flag, device, expected) => {
    expect(startingProtocol(flag, device)).toBe(expected);
  });
});

describe("raw-mode attach options", () => {
  const saved = (members: Partial<SavedDevice>) => ({ id: "AA", name: "KR28-7", ...members }) as SavedDevice;
  it.each([
    ["empty stream name stays empty", saved({ lslStreamName: "" }), {}, { lslStreamName: "" }],
    ["no stream name: the device name's", saved({}), {}, { lslStreamName: "KR28-7 Veltrana Stream" }],
    ["no saved device", undefined, {}, { lslStreamName: "Veltrana Stream", enableLsl: false }],
    ["interpolation without a saved value is true", saved({}), { enableInterpolation: false }, { enableInterpolation: true }],
    ["saved interpolation wins", saved({ enableInterpolation: false }), {}, { enableInterpolation: false }],
    ["saved LSL wins over passed", saved({ enableLsl: false }), { enableLsl: true }, { enableLsl: false }],
    ["passed LSL without a saved one", saved({}), { enableLsl: true }, { enableLsl: true }],
    ["DC offset always off", saved({}), { enableDcOffset: true }, { enableDcOffset: false }],
    ["other keys pass", saved({}), { protocol: "ProtocolKR28", savePacketLossPerRecording: true }, { protocol: "ProtocolKR28", savePacketLossPerRecording: true }],
  ])("%s", (_label, device, passed, expected) => {
    expect(buildConnectOptions(passed, device, false)).toMatchObject(expected);
  });

  it("keys start with the three defaults", () => {
    expect(Object.keys(buildConnectOptions({ protocol: "P" }, undefined, true))).toEqual([
      "enableLsl",
      "enableInterpolation",
      "enableDcOffset",
      "protocol",
      "lslStreamName",
    ]);
  });
});
