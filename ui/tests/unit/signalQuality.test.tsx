import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { SignalQualityOverview } from "../../src/screens/RawDataScreen/SignalQuality/SignalQualityOverview";
import { qualityStyle, sideQuality } from "../../src/screens/RawDataScreen/SignalQuality/qualityRules";
import { QUALITY_STYLES, SENSOR_LAYOUT } from "../../src/screens/RawDataScreen/SignalQuality/qualityTables";
import { pillPlacement, RING } from "../../src/screens/RawDataScreen/SignalQuality/ringGeometry";
import type { QualityMode } from "../../src/store/devicePanelSlice";
import { useStoreRenderer } from "./helpers";
import { log } from "../../src/log";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const LEFT_CHANNELS = [1, 2, 3, 4, 5, 6];

/** Every channel and electrode in one word, then the given changes. */
function update(word: string, changes: Record<string, string | undefined> = {}): Record<string, string> {
  const all: Record<string, string | undefined> = { refQuality: word, drlQuality: word };
  for (let n = 1; n <= 12; n++) all[`ch${n}Quality`] = word;
  Object.assign(all, changes);
  return Object.fromEntries(Object.entries(all).filter(([, v]) => v !== undefined)) as Record<string, string>;
}
const badLeft = (count: number) => Object.fromEntries(LEFT_CHANNELS.slice(0, count).map((n) => [`ch${n}Quality`, "bad"]));

beforeEach(() => {
  vi.spyOn(log, "debug");
  return () => vi.restoreAllMocks();
});

describe("qualityStyle", () => {
  it.each([
    ["best", true, false, "Best"],
    ["good", true, false, "Good"],
    ["acceptable", true, false, "Acceptable"],
    ["bad", true, false, "Bad"],
    ["checking", true, false, "Checking"],
    ["bad", false, false, "Checking"],
    ["bad", false, true, "Bad"],
    ["great", true, false, "Checking"],
    [null, true, false, "Checking"],
    [undefined, true, true, "Checking"],
    ["toString", true, false, "Checking"],
  ])("%j streaming %s forced %s is %s", (word, streaming, force, label) => {
    expect(qualityStyle(word, streaming, force).label).toBe(label);
  });

  it("keeps the colours of each class", () => {
    expect(QUALITY_STYLES).toEqual({
      best: { label: "Best", sensorColor: "bg-blue-600", badgeColors: { bg: "bg-blue-50", text: "text-blue-800", dot: "bg-blue-600" } },
      good: { label: "Good", sensorColor: "bg-cyan-500", badgeColors: { bg: "bg-cyan-50", text: "text-cyan-800", dot: "bg-cyan-600" } },
      acceptable: { label: "Acceptable", sensorColor: "bg-yellow-500", badgeColors: { bg: "bg-yellow-50", text: "text-yellow-800", dot: "bg-yellow-600" } },
      bad: { label: "Bad", sensorColor: "bg-orange-700", badgeColors: { bg: "bg-orange-100", text: "text-orange-900", dot: "bg-orange-700" } },
      checking: { label: "Checking", sensorColor: "bg-gray-400", badgeColors: { bg: "bg-gray-100", text: "text-gray-700", dot: "bg-gray-500" } },
    });
  });
});

describe("sideQuality: verdict by strictness", () => {
  const good = update("good");
  it.each([
    ["no bad channel", good, ["Best", "Best", "Best"]],
    ["one bad", { ...good, ...badLeft(1) }, ["Bad", "Best", "Best"]],
    ["two bad", { ...good, ...badLeft(2) }, ["Bad", "Bad", "Best"]],
    ["three bad", { ...good, ...badLeft(3) }, ["Bad", "Bad", "Best"]],
    ["four bad", { ...good, ...badLeft(4) }, ["Bad", "Bad", "Bad"]],
    ["all acceptable", update("acceptable"), ["Best", "Best", "Best"]],
    ["reference and leg bad only", update("best", { refQuality: "bad", drlQuality: "bad" }), ["Best", "Best", "Best"]],
    ["one missing, five bad", { ...update("bad"), ch3Quality: undefined }, ["Checking", "Checking", "Checking"]],
    ["one empty, five bad", update("bad", { ch6Quality: "" }), ["Checking", "Checking", "Checking"]],
    ["an unknown word is neither missing nor bad", { ...good, ...badLeft(1), ch2Quality: "great" }, ["Bad", "Best", "Best"]],
    ["a missing reference does not matter", update("good", { refQuality: undefined }), ["Best", "Best", "Best"]],
    ["no update at all", null, ["Checking", "Checking", "Checking"]],
    ["an empty update", {}, ["Checking", "Checking", "Checking"]],
  ])("left side, %s: strict, standard, lenient", (_name, values, verdicts) => {
    const clean = values && Object.fromEntries(Object.entries(values).filter(([, v]) => v !== undefined));
    const modes: QualityMode[] = ["strict", "standard", "lenient"];
    expect(modes.map((mode) => sideQuality(clean, "LEFT", true, mode).label)).toEqual(verdicts);
  });

  it("judges each side by its own six channels", () => {
    const rightBad = { ...update("good"), ch7Quality: "bad", ch12Quality: "bad" };
    expect(sideQuality(rightBad, "LEFT", true, "standard").label).toBe("Best");
    expect(sideQuality(rightBad, "RIGHT", true, "standard").label).toBe("Bad");
    const rightMissing = update("good", { ch10Quality: undefined });
    delete rightMissing.ch10Quality;
    expect(sideQuality(rightMissing, "LEFT", true, "strict").label).toBe("Best");
    expect(sideQuality(rightMissing, "RIGHT", true, "strict").label).toBe("Checking");
  });

  it("is Checking while not streaming, whatever the channels; an unknown strictness judges as standard", () => {
    expect(sideQuality({ ...update("good"), ...badLeft(4) }, "LEFT", false, "lenient").label).toBe("Checking");
    expect(sideQuality(update("good"), "LEFT", false, "strict").label).toBe("Checking");
    expect(sideQuality({ ...update("good"), ...badLeft(1) }, "LEFT", true, "nope").label).toBe("Best");
    expect(sideQuality({ ...update("good"), ...badLeft(2) }, "LEFT", true, "nope").label).toBe("Bad");
  });
});

describe("ring geometry", () => {
  it("puts each pill on the pushed-out track ellipse in its direction, position 0 upper right, running clockwise", () => {
    const placements = Array.from({ length: 8 }, (_, k) => pillPlacement(k));
    placements.forEach(({ angle, dx, dy }, k) => {
      expect(angle).toBeCloseTo(-67.5 + 45 * k, 10);
      const onTrack = (dx / RING.pushOut) ** 2 / RING.track.x ** 2 + (dy / RING.pushOut) ** 2 / RING.track.y ** 2;
      expect(onTrack).toBeCloseTo(1, 10);
      expect((Math.atan2(dy, dx) * 180) / Math.PI).toBeCloseTo(((angle + 540) % 360) - 180, 8);
    });
    expect(placements[0].dx).toBeGreaterThan(0);
    expect(placements[0].dy).toBeLessThan(0);
    // Clockwise on screen (y down): the direction angle keeps rising.
    const directions = placements.map(({ dx, dy }) => (Math.atan2(dy, dx) * 180) / Math.PI);
    const turns = directions.slice(1).map((a, k) => (a - directions[k] + 360) % 360);
    turns.forEach((turn) => expect(turn).toBeGreaterThan(0));
    expect(turns.reduce((sum, turn) => sum + turn, 0)).toBeLessThan(360);
    // The track lies in the middle of the band between the band and inner ellipses.
    expect(RING.track.x).toBeCloseTo((RING.band.width + RING.inner.width) / 4, 10);
    expect(RING.track.y).toBeCloseTo((RING.band.height + RING.inner.height) / 4, 10);
  });
});

describe("SignalQualityOverview", () => {
  const view = useStoreRenderer();
  const all = (selector: string) => Array.from(view.host.querySelectorAll(selector)) as HTMLElement[];
  const pills = (side: "LEFT" | "RIGHT") => all(`[data-ring="${side}"] [data-sensor]`);
  const pillColour = (pill: HTMLElement) => ["bg-blue-600", "bg-cyan-500", "bg-yellow-500", "bg-orange-700", "bg-gray-400"].find((c) => pill.classList.contains(c));
  const badge = (side: "LEFT" | "RIGHT") => view.host.querySelector(`[data-badge="${side}"]`) as HTMLElement;
  const click = (element: Element) => act(async () => void (element as HTMLElement).click());
  const trigger = () => view.host.querySelector("section header button") as HTMLButtonElement;

  it("draws the pills of each ring in layout order with their texts, each turned outward and its text upright", async () => {
    await view.render(<SignalQualityOverview dataQuality={update("good")} />, { dataIsBeingStreamed: true });
    expect(pills("LEFT").map((p) => p.textContent)).toEqual(["2", "3", "4", "R", "5", "R", "6", "1"]);
    expect(pills("RIGHT").map((p) => p.textContent)).toEqual(["7", "12", "D", "11", "D", "10", "9", "8"]);
    expect(pills("LEFT").map((p) => p.dataset.sensor)).toEqual(SENSOR_LAYOUT.LEFT.map((s) => s.qualityKey));
    const first = pills("LEFT")[0];
    expect(first.style.transform).toContain("rotate(22.5deg)");
    expect((first.firstElementChild as HTMLElement).style.transform).toBe("rotate(-22.5deg)");
    expect(pills("RIGHT")[7].style.transform).toContain("rotate(337.5deg)");
    expect(view.host.querySelector('[data-ring="LEFT"]')!.firstElementChild!.textContent).toBe("LEFT");
  });

  it("before the first data batch every pill is grey and both sides read Checking, even with an update stored", async () => {
    await view.render(<SignalQualityOverview dataQuality={update("best")} />, { dataIsBeingStreamed: false });
    expect([...pills("LEFT"), ...pills("RIGHT")].map(pillColour)).toEqual(Array(16).fill("bg-gray-400"));
    expect([badge("LEFT").textContent, badge("RIGHT").textContent]).toEqual(["General quality: Checking", "General quality: Checking"]);
    expect(badge("LEFT").className).toContain("bg-gray-100");
  });

  it("streaming, channels good and both electrodes bad: Best in blue, R and D pills orange, the rest cyan", async () => {
    await view.render(<SignalQualityOverview dataQuality={update("good", { refQuality: "bad", drlQuality: "bad" })} />, { dataIsBeingStreamed: true });
    for (const side of ["LEFT", "RIGHT"] as const) {
      expect(badge(side).textContent).toBe("General quality: Best");
      expect(badge(side).className).toContain("bg-blue-50");
      expect(badge(side).className).toContain("text-blue-800");
      expect(badge(side).querySelector("span")!.className).toContain("bg-blue-600");
      expect(pills(side).map((p) => (/^[RD]$/.test(p.textContent!) ? `${p.textContent}:${pillColour(p)}` : pillColour(p)))).toEqual(
        side === "LEFT"
          ? ["bg-cyan-500", "bg-cyan-500", "bg-cyan-500", "R:bg-orange-700", "bg-cyan-500", "R:bg-orange-700", "bg-cyan-500", "bg-cyan-500"]
          : ["bg-cyan-500", "bg-cyan-500", "D:bg-orange-700", "bg-cyan-500", "D:bg-orange-700", "bg-cyan-500", "bg-cyan-500", "bg-cyan-500"],
      );
    }
  });

  it("a missing key greys its pill and makes its side Checking; an unknown word greys its pill only", async () => {
    const values = update("bad", { ch9Quality: undefined, ch4Quality: "great" });
    await view.render(<SignalQualityOverview dataQuality={values} />, { dataIsBeingStreamed: true, qualityMode: "lenient" });
    const colourOf = (side: "LEFT" | "RIGHT", key: string) => pillColour(pills(side).find((p) => p.dataset.sensor === key)!);
    expect(colourOf("RIGHT", "ch9Quality")).toBe("bg-gray-400");
    expect(colourOf("LEFT", "ch4Quality")).toBe("bg-gray-400");
    expect(colourOf("LEFT", "ch5Quality")).toBe("bg-orange-700");
    expect(badge("RIGHT").textContent).toBe("General quality: Checking");
    expect(badge("LEFT").textContent).toBe("General quality: Bad");
    expect(badge("LEFT").className).toContain("bg-orange-100");
  });

  it("the legend shows the five classes in order with their colours, also before any data", async () => {
    await view.render(<SignalQualityOverview dataQuality={null} />);
    const entries = all("[data-legend] li");
    expect(entries.map((e) => e.textContent)).toEqual(["Best", "Good", "Acceptable", "Bad", "Checking"]);
    expect(entries.map((e) => e.firstElementChild!.className.split(" ").find((c) => c.startsWith("bg-")))).toEqual([
      "bg-blue-600",
      "bg-cyan-500",
      "bg-yellow-500",
      "bg-orange-700",
      "bg-gray-400",
    ]);
    expect(view.host.textContent).toContain("Data quality");
    expect(view.host.textContent).toContain("Summary of sensor quality");
    expect(view.host.textContent).toContain("EEG signal quality");
    expect(view.host.textContent).toContain("Adjust your headphones so sensors touch the skin around your ears and remain still.");
  });

  it("the strictness list: the current choice shown and checked; choosing it again changes nothing, another dispatches and closes", async () => {
    await view.render(<SignalQualityOverview dataQuality={{ ...update("good"), ...badLeft(1) }} />, { dataIsBeingStreamed: true });
    const dispatched = vi.fn();
    view.store.subscribe(dispatched);
    expect(view.host.textContent).toContain("Threshold Strictness");
    expect(trigger().textContent).toBe("StandardMax 1 bad sensor allowed");
    await click(trigger());
    const radios = all('input[type="radio"]') as HTMLInputElement[];
    expect(radios.map((r) => [r.id, r.name, r.checked, r.parentElement!.textContent])).toEqual([
      ["radio-0", "dropdown-radio", false, "Strict0 bad sensors allowed"],
      ["radio-1", "dropdown-radio", true, "StandardMax 1 bad sensor allowed"],
      ["radio-2", "dropdown-radio", false, "LenientMax 3 bad sensors allowed"],
    ]);

    await click(radios[1]);
    expect(dispatched).not.toHaveBeenCalled();
    expect(all('input[type="radio"]').length).toBe(3);
    expect(badge("LEFT").textContent).toBe("General quality: Best");

    await click(radios[0]);
    expect(dispatched).toHaveBeenCalledTimes(1);
    expect(view.store.getState().devicePanel.qualityMode).toBe("strict");
    expect(all('input[type="radio"]').length).toBe(0);
    expect(trigger().textContent).toBe("Strict0 bad sensors allowed");
    expect(badge("LEFT").textContent).toBe("General quality: Bad");
    expect(badge("RIGHT").textContent).toBe("General quality: Best");
  });

  it("an unknown stored strictness shows Standard on the button", async () => {
    await view.render(<SignalQualityOverview />, { qualityMode: "odd" as QualityMode });
    expect(trigger().textContent).toBe("StandardMax 1 bad sensor allowed");
    await click(trigger());
    expect((all('input[type="radio"]') as HTMLInputElement[]).some((r) => r.checked)).toBe(false);
  });
});
