import { act, createElement } from "react";
import { createRoot, type Root } from "react-dom/client";
import { Provider } from "react-redux";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AboutModal } from "../../src/dialogs/AboutModal/AboutModal";
import { SettingsPanel } from "../../src/dialogs/SettingsModal/SettingsPanel";
import { FEATURE_FLAGS_KEY, getFeatureFlag, loadFeatureFlags, setFeatureFlag } from "../../src/services/featureFlags";
import { isValidLogLevel, setLogLevel } from "../../src/services/logLevel";
import { makeStore, type AppStore } from "../../src/store";
import { initialDevicePanelState } from "../../src/store/devicePanelSlice";
import { deferred, useFakeShell } from "./helpers";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | undefined;
let host: HTMLDivElement;
let store: AppStore;

const flush = () =>
  act(async () => {
    for (let i = 0; i < 10; i++) await new Promise((ok) => setImmediate(ok));
  });

async function render(element: React.ReactElement, outputDirectory = "/home/tester/Desktop/Quenza/Recordings") {
  store = makeStore({ devicePanel: { ...initialDevicePanelState, outputDirectory } });
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  await act(async () => root!.render(createElement(Provider, { store, children: element })));
  await flush();
}
async function unmount() {
  await act(async () => root?.unmount());
  root = undefined;
}
const select = () => host.querySelector("select")!;
const choose = async (level: string) => {
  await act(async () => {
    select().value = level;
    select().dispatchEvent(new Event("change", { bubbles: true }));
  });
  await flush();
};
const folderButton = () => host.querySelector<HTMLButtonElement>('button[aria-label="Save recordings to"]')!;
const pressFolder = async () => {
  await act(async () => folderButton().click());
  await flush();
};

afterEach(async () => {
  await unmount();
  host?.remove();
  vi.useRealTimers();
});

describe("log level", () => {
  const ctx = useFakeShell();

  it.each([
    ["TRACE", true],
    ["DEBUG", true],
    ["INFO", true],
    ["info", false],
    ["WARN", false],
    ["", false],
  ])("isValidLogLevel(%j) is %s", (level, valid) => {
    expect(isValidLogLevel(level)).toBe(valid);
  });

  it("setLogLevel refuses an unknown level without sending it", async () => {
    await expect(setLogLevel("WARN")).rejects.toThrow("Invalid log level: WARN. Must be one of: TRACE, DEBUG, INFO");
    expect(ctx.shell.callsOf("set_log_level")).toHaveLength(0);
  });

  it.each([
    ["DEBUG", "DEBUG"],
    ["TRACE", "TRACE"],
    ["info", "INFO"],
    ["verbose", "INFO"],
  ])("an answer %j shows %s and is written back as such", async (answer, shown) => {
    ctx.shell.handle("get_log_level", () => answer);
    await render(createElement(SettingsPanel, {}));
    expect(select().value).toBe(shown);
    expect(ctx.shell.callsOf("set_log_level").map((c) => c.args)).toEqual([{ level: shown }]);
    expect(host.textContent!.includes("Note: Trace mode is for temporary use during debugging")).toBe(shown === "TRACE");
  });

  it("a failed read shows INFO and sends nothing", async () => {
    ctx.shell.fail("get_log_level", "no logger");
    await render(createElement(SettingsPanel, {}));
    expect(select().value).toBe("INFO");
    expect(ctx.shell.callsOf("set_log_level")).toHaveLength(0);
    expect(ctx.error).toHaveBeenCalledWith("Failed to get log level:", "no logger");
  });

  it("a choice shows only once the shell confirmed it, and never after a refusal", async () => {
    await render(createElement(SettingsPanel, {}));
    const answer = deferred<null>();
    ctx.shell.handle("set_log_level", () => answer.promise);
    await choose("DEBUG");
    expect(select().value).toBe("INFO");
    answer.resolve(null);
    await flush();
    expect(select().value).toBe("DEBUG");
    ctx.shell.fail("set_log_level", "Failed to set log level");
    await choose("TRACE");
    expect(select().value).toBe("DEBUG");
    expect(ctx.error).toHaveBeenCalledWith("Failed to update log level:", "Failed to set log level");
    expect(ctx.shell.callsOf("set_log_level").map((c) => c.args.level)).toEqual(["INFO", "DEBUG", "TRACE"]);
  });
});

describe("recordings folder", () => {
  const ctx = useFakeShell();
  beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] }));
  const stored = () => JSON.parse(ctx.shell.appDataFile("storage.json") ?? "{}").config?.saveToPath;

  it("asks for one folder starting at the current one, and delivers only the last choice 500 ms later", async () => {
    await render(createElement(SettingsPanel, {}), "/old");
    expect(folderButton().textContent).toBe("/old");
    expect(folderButton().title).toBe("/old");
    ctx.shell.state.dialogAnswer = "/first";
    await pressFolder();
    await act(async () => void vi.advanceTimersByTime(400));
    ctx.shell.state.dialogAnswer = ["/second", "/ignored"];
    await pressFolder();
    expect(ctx.shell.callsOf("plugin:dialog|open").map((c) => c.args)).toEqual([
      { options: { directory: true, multiple: false, defaultPath: "/old" } },
      { options: { directory: true, multiple: false, defaultPath: "/old" } },
    ]);
    await act(async () => void vi.advanceTimersByTime(499));
    expect(store.getState().devicePanel.outputDirectory).toBe("/old");
    await act(async () => void vi.advanceTimersByTime(1));
    await flush();
    expect(store.getState().devicePanel.outputDirectory).toBe("/second");
    expect(stored()).toBe("/second");
  });

  it("a choice still lands when the panel closes within 500 ms", async () => {
    await render(createElement(SettingsPanel, {}));
    ctx.shell.state.dialogAnswer = "/chosen";
    await pressFolder();
    await unmount();
    await act(async () => void vi.advanceTimersByTime(500));
    await flush();
    expect(store.getState().devicePanel.outputDirectory).toBe("/chosen");
    expect(stored()).toBe("/chosen");
  });

  it.each([
    ["cancelled", (c: typeof ctx) => void (c.shell.state.dialogAnswer = null)],
    ["failed", (c: typeof ctx) => c.shell.fail("plugin:dialog|open", "no portal")],
  ])("a %s folder dialog changes nothing", async (_name, arrange) => {
    await render(createElement(SettingsPanel, {}), "/old");
    arrange(ctx);
    await pressFolder();
    await act(async () => void vi.advanceTimersByTime(1000));
    await flush();
    expect(store.getState().devicePanel.outputDirectory).toBe("/old");
    expect(ctx.shell.appDataFile("storage.json")).toBeUndefined();
  });

  it("without a folder it offers a choice and sends no start folder; while recording it does nothing", async () => {
    await render(createElement(SettingsPanel, {}), "");
    expect(folderButton().textContent).toBe("Choose directory...");
    await pressFolder();
    expect(ctx.shell.callsOf("plugin:dialog|open").map((c) => c.args)).toEqual([{ options: { directory: true, multiple: false } }]);
    await unmount();
    await render(createElement(SettingsPanel, { activeRecording: true }));
    await pressFolder();
    expect(ctx.shell.callsOf("plugin:dialog|open")).toHaveLength(1);
    expect(folderButton().className).toContain("cursor-not-allowed");
  });
});

describe("feature flags", () => {
  const ctx = useFakeShell();
  beforeEach(() => {
    localStorage.clear();
    delete window.featureFlags;
  });

  it.each([
    ['{"tolvar": true, "x": 1}', { tolvar: true, x: 1 }, 0],
    ["not json", { tolvar: false }, 1],
    [null, { tolvar: false }, 0],
  ])("stored %j loads as %j with %i console errors", (text, flags, errors) => {
    if (text !== null) localStorage.setItem(FEATURE_FLAGS_KEY, text);
    loadFeatureFlags();
    expect(window.featureFlags).toEqual(flags);
    expect(ctx.error.mock.calls.filter(([m]: unknown[]) => m === "Failed to load feature flags from localStorage:")).toHaveLength(errors);
    expect(window.setFeatureFlag).toBe(setFeatureFlag);
  });

  it("setFeatureFlag stores the whole object and announces the change; an unset flag reads as nothing", () => {
    localStorage.setItem(FEATURE_FLAGS_KEY, '{"x": 1}');
    const heard = vi.fn();
    window.addEventListener("featureFlagChanged", heard);
    setFeatureFlag("tolvar", true);
    window.removeEventListener("featureFlagChanged", heard);
    expect(JSON.parse(localStorage.getItem(FEATURE_FLAGS_KEY)!)).toEqual({ tolvar: true, x: 1 });
    expect(heard.mock.calls.map(([e]) => (e as CustomEvent).detail)).toEqual([{ flag: "tolvar", value: true }]);
    expect(getFeatureFlag("never")).toBeUndefined();
  });
});

describe("AboutModal", () => {
  const ctx = useFakeShell();
  beforeEach(() => {
    localStorage.clear();
    delete window.featureFlags;
  });
  const title = () => host.querySelector("#modal-title")!.textContent;
  const steps = () => [...host.querySelectorAll("ol li")].map((li) => li.textContent);

  it("asks the version once at mount, open or not, and carries it in the title", async () => {
    await render(createElement(AboutModal, { isOpen: false, onClose: () => {} }));
    expect(ctx.shell.callsOf("get_version")).toHaveLength(1);
    await act(async () => root!.render(createElement(Provider, { store, children: createElement(AboutModal, { isOpen: true, onClose: () => {} }) })));
    expect(title()).toBe("About Veltrana Quenza v1.1.3");
    expect(ctx.shell.callsOf("get_version")).toHaveLength(1);
  });

  it("without a version the title is plain", async () => {
    ctx.shell.fail("get_version", "gone");
    await render(createElement(AboutModal, { isOpen: true, onClose: () => {} }));
    expect(title()).toBe("About Veltrana Quenza");
    expect(ctx.error).toHaveBeenCalledWith("Failed to get app version:", "gone");
  });

  it("the protocol step shows only while the flag is on, and follows a change at once", async () => {
    await render(createElement(AboutModal, { isOpen: true, onClose: () => {} }));
    const base = ["Select a device from your paired Bluetooth devices", "Configure your recording settings", "Start recording your BCI data"];
    expect(steps()).toEqual(base);
    await act(async () => setFeatureFlag("tolvar", true));
    expect(steps()).toEqual([base[0], "Choose the appropriate protocol (Tolvar or KR28)", ...base.slice(1)]);
    expect([...host.querySelectorAll("img")].map((i) => [i.getAttribute("src"), i.alt])).toEqual([
      ["/assets/brand-logo-BUM7Z-Lf.svg", "Veltrana Logo"],
      ["/assets/veltrana-icon-BTAjpiyN.png", "Veltrana Watermark"],
    ]);
  });
});
