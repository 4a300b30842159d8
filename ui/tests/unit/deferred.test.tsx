import { act, createElement, useState } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { deferred } from "../../src/widgets/deferred";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

/** A part whose script arrives when the test says so, counting its loads. */
function part() {
  let arrive!: () => void;
  const loads = { count: 0 };
  const Dialog = ({ isOpen, label }: { isOpen: boolean; label: string }) => {
    const [clicks, setClicks] = useState(0);
    return createElement("button", { "data-open": String(isOpen), onClick: () => setClicks(clicks + 1) }, `${label} ${clicks}`);
  };
  const Part = deferred(
    () => {
      loads.count += 1;
      return new Promise<typeof Dialog>((resolve) => (arrive = () => resolve(Dialog)));
    },
    (props: { isOpen: boolean }) => props.isOpen,
  );
  return { Part, loads, arrive: () => act(async () => arrive()) };
}

describe("deferred", () => {
  let root: Root;
  let container: HTMLDivElement;
  const text = () => container.textContent;
  beforeEach(() => {
    container = document.createElement("div");
    root = createRoot(container);
  });
  afterEach(() => act(() => root.unmount()));

  it("draws nothing and loads nothing for a part not needed, until it is loaded", async () => {
    const { Part, loads, arrive } = part();
    await act(async () => root.render(createElement(Part, { isOpen: false, label: "about" })));
    expect(text()).toBe("");
    expect(loads.count).toBe(0);
    const loading = Part.load();
    await arrive();
    await loading;
    expect(text()).toBe("about 0");
    expect(container.querySelector("button")?.dataset.open).toBe("false");
  });

  it("loads a part asked for before its script is there and draws it on arrival", async () => {
    const { Part, loads, arrive } = part();
    await act(async () => root.render(createElement(Part, { isOpen: true, label: "settings" })));
    expect(text()).toBe("");
    await arrive();
    expect(text()).toBe("settings 0");
    void Part.load();
    expect(loads.count).toBe(1);
  });

  it("draws a loaded part in the same render, and keeps its state as it closes", async () => {
    const { Part, arrive } = part();
    const loading = Part.load();
    await arrive();
    await loading;
    act(() => root.render(createElement(Part, { isOpen: true, label: "add" })));
    expect(text()).toBe("add 0");
    await act(async () => container.querySelector("button")!.click());
    act(() => root.render(createElement(Part, { isOpen: false, label: "add" })));
    expect(text()).toBe("add 1");
  });
});
