import { act, createElement, useState } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import "../../src/bridge/ipc";
import { resetDeliveryFrames } from "../../src/bridge/deliveryFrame";
import { Button } from "../../src/widgets/Button";
import { Modal } from "../../src/widgets/Modal";
import { RecordingControl } from "../../src/widgets/RecordingControl";
import { useRecordingTimer } from "../../src/widgets/recordingTime";
import { TextInput } from "../../src/widgets/TextInput";
import { Tooltip } from "../../src/widgets/Tooltip";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let host: HTMLDivElement;
beforeEach(() => {
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(async () => {
  await act(async () => root.unmount());
  host.remove();
  vi.useRealTimers();
});
const deliver = () => window.__QUENZA_IPC__!.deliver([]);
const render = (element: React.ReactElement) => act(async () => root.render(element));
const press = (target: Element) => act(async () => void target.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));

describe("Modal", () => {
  it.each([
    [true, 1],
    [false, 0],
  ])("closeOnOverlayClick %s: a press outside calls onClose %i times, a press inside never", async (closeOnOverlayClick, outside) => {
    const onClose = vi.fn();
    await render(createElement(Modal, { isOpen: true, onClose, title: "T", closeOnOverlayClick, children: createElement("p", null, "body") }));
    await press(host.querySelector("p")!);
    expect(onClose).toHaveBeenCalledTimes(0);
    await press(document.body);
    expect(onClose).toHaveBeenCalledTimes(outside);
  });

  it("discards its body while closed, so the body starts afresh", async () => {
    function Counter() {
      const [n, setN] = useState(0);
      return createElement("button", { onClick: () => setN(n + 1) }, `n=${n}`);
    }
    const view = (isOpen: boolean) => createElement(Modal, { isOpen, children: createElement(Counter) });
    await render(view(true));
    await act(async () => host.querySelector("button:not([type])")!.dispatchEvent(new MouseEvent("click", { bubbles: true })));
    expect(host.textContent).toContain("n=1");
    await render(view(false));
    expect(host.textContent).toBe("");
    await render(view(true));
    expect(host.textContent).toContain("n=0");
  });
});

describe("TextInput variants", () => {
  it.each([
    [undefined, "gray-300", "blue-500"],
    ["default", "gray-300", "blue-500"],
    ["success", "green-500", "green-500"],
    ["error", "red-500", "red-500"],
    ["warning", "yellow-500", "yellow-500"],
    ["purple", "gray-300", "blue-500"],
  ])("%s: border %s, a 2-unit focus ring in %s", async (variant, border, ring) => {
    await render(createElement(TextInput, { id: "f", variant, errorText: variant === "success" ? "shown under the field" : undefined }));
    const classes = host.querySelector("input")!.className.split(/\s+/);
    expect(classes).toContain(`border-${border}`);
    expect(classes).toContain(`focus:ring-${ring}`);
    expect(classes).toContain("focus:ring-2");
    expect(classes.filter((c) => /^(border|focus:ring|focus:border)-(gray|blue|green|red|yellow)-/.test(c)).sort()).toEqual(
      [`border-${border}`, `focus:border-${ring}`, `focus:ring-${ring}`].sort(),
    );
  });
});

describe("Button", () => {
  it("loading shows the loader instead of the label and ignores clicks; unknown variants look default", async () => {
    const onClick = vi.fn();
    await render(createElement(Button, { loading: true, onClick, variant: "nope", children: "Save" }));
    const button = host.querySelector("button")!;
    expect(button.textContent).toBe("");
    expect(button.disabled).toBe(true);
    expect(button.className).toContain("bg-blue-700");
    expect(button.className).toContain("pointer-events-none");
    button.click();
    expect(onClick).not.toHaveBeenCalled();
  });
});

describe("recording time", () => {
  function Timer({ active }: { active: boolean }) {
    return createElement("span", null, String(useRecordingTimer(active)));
  }
  it("stays 0 in the first second, counts whole seconds and restarts from 0", async () => {
    vi.useFakeTimers();
    await render(createElement(Timer, { active: true }));
    await act(async () => vi.advanceTimersByTime(999));
    expect(host.textContent).toBe("0");
    await act(async () => vi.advanceTimersByTime(2001));
    expect(host.textContent).toBe("3");
    await render(createElement(Timer, { active: false }));
    expect(host.textContent).toBe("0");
    await render(createElement(Timer, { active: true }));
    await act(async () => vi.advanceTimersByTime(1000));
    expect(host.textContent).toBe("1");
  });

  /** Counting, with a delivery 200 ms before its first second, which then waits for the next delivery. */
  async function firstSecondWaiting() {
    vi.useFakeTimers();
    await render(createElement(Timer, { active: true }));
    await act(async () => vi.advanceTimersByTime(800));
    deliver();
    await act(async () => vi.advanceTimersByTime(200));
    expect(host.textContent).toBe("0");
  }

  it("while events stream, shows its new second with the next delivery, counted then", async () => {
    await firstSecondWaiting();
    await act(async () => vi.advanceTimersByTime(200));
    await act(async () => deliver());
    expect(host.textContent).toBe("1");
    resetDeliveryFrames();
  });

  it("draws its new second in the task of the frame it waited for, not in a render of its own after it", async () => {
    await firstSecondWaiting();
    const actEnvironment = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };
    const before = actEnvironment.IS_REACT_ACT_ENVIRONMENT;
    actEnvironment.IS_REACT_ACT_ENVIRONMENT = false;
    try {
      deliver();
      expect(host.textContent).toBe("1");
    } finally {
      actEnvironment.IS_REACT_ACT_ENVIRONMENT = before;
      resetDeliveryFrames();
    }
  });

  it.each([
    [true, false, "Stop Recording", true],
    [false, true, "Start Recording", false],
  ])("recording %s, canRecord %s: reads %s, disabled %s", async (isRecording, canRecord, label, disabled) => {
    const props = { sessionName: "s", onSessionNameChange: () => {}, isRecording, canRecord, recordingTime: 61, onToggle: () => {} };
    await render(createElement(RecordingControl, props));
    const button = [...host.querySelectorAll("button")].find((b) => b.textContent?.includes("Recording"))!;
    expect(button.textContent).toBe(label);
    expect(button.disabled).toBe(disabled);
    expect(host.textContent).toContain("01m:01s");
    expect(host.querySelector("input")!.disabled).toBe(isRecording);
  });

  it.each([
    ["Attach a device first", 1],
    ["", 0],
  ])("tooltip %j: %i bubbles while the pointer is over the button", async (tooltipContent, bubbles) => {
    const props = { sessionName: "", onSessionNameChange: () => {}, isRecording: false, canRecord: false, recordingTime: 0, onToggle: () => {}, tooltipContent };
    await render(createElement(RecordingControl, props));
    const button = [...host.querySelectorAll("button")].find((b) => b.textContent === "Start Recording")!;
    // React derives mouseenter from mouseover.
    await act(async () => void button.dispatchEvent(new MouseEvent("mouseover", { bubbles: true, relatedTarget: document.body })));
    const tips = host.querySelectorAll('[role="tooltip"]');
    expect(tips).toHaveLength(bubbles);
    if (bubbles) expect(tips[0].textContent).toBe(tooltipContent);
  });
});

describe("Tooltip and dialogs", () => {
  // React derives mouseenter and mouseleave from mouseover and mouseout.
  const enter = (el: Element) => act(async () => void el.dispatchEvent(new MouseEvent("mouseover", { bubbles: true, relatedTarget: document.body })));
  const leave = (el: Element) => act(async () => void el.dispatchEvent(new MouseEvent("mouseout", { bubbles: true, relatedTarget: document.body })));
  const click = (el: Element) => act(async () => void el.dispatchEvent(new MouseEvent("click", { bubbles: true })));
  const tips = () => host.querySelectorAll('[role="tooltip"]').length;

  function Opener({ other = false }: { other?: boolean }) {
    const [open, setOpen] = useState(false);
    return createElement(
      "div",
      null,
      createElement(Tooltip, { content: "Opens a dialog", children: createElement("button", { id: "opener", onClick: () => setOpen(true) }, "open") }),
      createElement(Modal, { isOpen: open || other, onClose: () => setOpen(false), title: "D" }),
    );
  }

  it("the bubble closes when its control opens a dialog and comes back only at the next hover", async () => {
    await render(createElement(Opener));
    const button = host.querySelector("#opener")!;
    await enter(button);
    expect(tips()).toBe(1);
    await click(button);
    expect(host.querySelector('[role="dialog"]')).not.toBeNull();
    expect(tips()).toBe(0);
    await press(document.body);
    expect(host.querySelector('[role="dialog"]')).toBeNull();
    expect(tips()).toBe(0);
    await leave(button);
    await enter(button);
    expect(tips()).toBe(1);
  });

  it("no bubble shows while any dialog is open; a hover under the dialog does not outlive it", async () => {
    await render(createElement(Opener, { other: true }));
    const button = host.querySelector("#opener")!;
    await enter(button);
    expect(tips()).toBe(0);
    await render(createElement(Opener, { other: false }));
    expect(tips()).toBe(0);
    await leave(button);
    await enter(button);
    expect(tips()).toBe(1);
  });
});
