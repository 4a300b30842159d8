import { act, createElement } from "react";
import { createRoot, type Root } from "react-dom/client";
import { Provider } from "react-redux";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
// Loaded here once so the hook's on-demand imports resolve without file reads.
import "../../src/bridge/updater";
import "../../src/bridge/process";
import { INVALID_CHECK_ANSWER } from "../../src/bridge/updater";
import { SoftwareUpdateModal } from "../../src/dialogs/SoftwareUpdateModal/SoftwareUpdateModal";
import { CHECK_INTERVAL_MS, failureText, UNKNOWN_FAILURE } from "../../src/hooks/useSoftwareUpdate";
import { makeStore, type AppStore } from "../../src/store";
import { useFakeShell } from "./helpers";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const CHECK = "plugin:updater|check";
const DOWNLOAD = "plugin:updater|download_and_install";
const RESTART = "plugin:process|restart";

let root: Root;
let host: HTMLDivElement;
let store: AppStore;
let onClose: ReturnType<typeof vi.fn<() => void>>;

const flush = () =>
  act(async () => {
    for (let i = 0; i < 10; i++) await new Promise((ok) => setImmediate(ok));
  });
const advance = async (ms: number) => {
  await act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
  await flush();
};

async function mount(isOpen = true) {
  store = makeStore();
  onClose = vi.fn<() => void>();
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  await act(async () => root.render(createElement(Provider, { store, children: createElement(SoftwareUpdateModal, { isOpen, onClose }) })));
}

const body = () => host.querySelector<HTMLElement>('[data-testid="software-update-body"]')!;
const view = () => body().dataset.state;
const button = (name: string) => [...host.querySelectorAll("button")].find((b) => b.textContent === name || b.querySelector(".sr-only")?.textContent === name);
const click = (name: string) => act(async () => void button(name)!.dispatchEvent(new MouseEvent("click", { bubbles: true })));
const pressOutside = () => act(async () => void document.body.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
const toasts = () => store.getState().toasts.map((t) => [t.type, t.message]);

/** download_and_install answered by the test, step by step. */
function scriptedDownload(ctx: ReturnType<typeof useFakeShell>) {
  const d = {} as { channel: string; resolve: (v: null) => void; reject: (e: string) => void };
  ctx.shell.handle(DOWNLOAD, (a) => new Promise((resolve, reject) => Object.assign(d, { channel: a.onEvent, resolve, reject })));
  return {
    send: async (message: unknown) => {
      await act(async () => ctx.shell.sendToChannel(d.channel, message));
      return body().textContent;
    },
    resolve: async () => {
      d.resolve(null);
      await flush();
    },
    reject: async (text: string) => {
      d.reject(text);
      await flush();
    },
  };
}

/** An offered update, checked for, and "Update Now" pressed with a scripted download. */
async function startInstall(ctx: ReturnType<typeof useFakeShell>, rid = 7) {
  ctx.shell.offerUpdate("1.2.0", rid);
  await mount();
  await advance(1000);
  const download = scriptedDownload(ctx);
  await click("Update Now");
  await flush();
  return download;
}

describe("useSoftwareUpdate through SoftwareUpdateModal", () => {
  const ctx = useFakeShell();
  beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] }));
  afterEach(async () => {
    await act(async () => root.unmount());
    host.remove();
    vi.useRealTimers();
  });

  it("checks 1 s after mount and then every 4 hours from mount, and stops at unmount", async () => {
    await mount(false);
    const checks = () => ctx.shell.callsOf(CHECK).length;
    for (const [ms, expected] of [
      [999, 0],
      [1, 1],
      [CHECK_INTERVAL_MS - 1001, 1],
      [1, 2],
      [CHECK_INTERVAL_MS, 3],
    ] as const) {
      await advance(ms);
      expect(checks()).toBe(expected);
    }
    expect(ctx.shell.callsOf("get_version")).toHaveLength(3);
    await act(async () => root.unmount());
    await advance(2 * CHECK_INTERVAL_MS);
    expect(checks()).toBe(3);
    root = createRoot(host);
  });

  it("shows up to date without a version before the first check, then the outcome of each check", async () => {
    await mount();
    expect(view()).toBe("up-to-date");
    expect(body().textContent).toBe("You're up to date!Veltrana Quenza v");
    await advance(1000);
    expect(body().textContent).toBe("You're up to date!Veltrana Quenza v1.1.3");
    ctx.shell.offerUpdate("1.2.0");
    await advance(CHECK_INTERVAL_MS);
    expect(view()).toBe("available");
    expect(body().textContent).toContain("Current Versionv1.1.3New Versionv1.2.0");
    expect(body().textContent).toContain(
      "A new version of Veltrana Quenza is available. We recommend updating to the latest version to ensure you have access to the newest features and bug fixes.",
    );
    expect(button("Later")).toBeDefined();
    expect(button("Update Now")).toBeDefined();
  });

  it("shows the spinner while a check runs", async () => {
    await mount();
    ctx.shell.handle(CHECK, () => new Promise(() => {}));
    await advance(1000);
    expect(view()).toBe("checking");
    expect(body().textContent).toBe("Checking for updates...");
  });

  // A failed check is never shown as "up to date", whatever the shell says with it.
  it.each([
    ["manifest not reachable: 503", "Error checking for updates: manifest not reachable: 503", "red"],
    ["Failed to fetch manifest", "No update information available at the moment. Please try again later.", "blue"],
    ["No versions available", "No update information available at the moment. Please try again later.", "blue"],
    ["", `Error checking for updates: ${UNKNOWN_FAILURE}`, "red"],
  ])("a check failing with %j shows the failure box", async (failure, text, colour) => {
    await mount();
    ctx.shell.fail(CHECK, failure);
    await advance(1000);
    expect(view()).toBe("failed");
    expect(body().textContent).toBe(text);
    expect(body().querySelector('[role="status"]')!.className).toContain(`bg-${colour}-50`);
  });

  it.each([[false], [{}], [{ rid: 1, version: "" }], ["1.2.0"]])("a check answering %j is a failure, not up to date", async (answer) => {
    await mount();
    ctx.shell.handle(CHECK, () => answer);
    await advance(1000);
    expect(body().textContent).toBe(`Error checking for updates: ${INVALID_CHECK_ANSWER}`);
  });

  it("a failed check after a found update keeps the versions and shows the failure until the next check", async () => {
    ctx.shell.offerUpdate("1.2.0");
    await mount();
    await advance(1000);
    ctx.shell.fail(CHECK, "timed out", 1);
    await advance(CHECK_INTERVAL_MS);
    expect(body().textContent).toBe("Error checking for updates: timed out");
    await advance(CHECK_INTERVAL_MS);
    expect(view()).toBe("available");
  });

  it("installs with running progress texts, cannot be closed meanwhile, and restarts when closed after completion", async () => {
    const download = await startInstall(ctx, 42);
    expect(toasts()).toEqual([["info", "Starting update process..."]]);
    expect(ctx.shell.callsOf(DOWNLOAD).map((c) => c.args.rid)).toEqual([42]);
    expect(body().textContent).toBe("Starting update...Please keep the application open until the update is complete.");
    const steps = [
      await download.send({ event: "Started", data: { contentLength: 300 } }),
      await download.send({ event: "Progress", data: { chunkLength: 100 } }),
      await download.send({ event: "Progress", data: { chunkLength: 200 } }),
      await download.send({ event: "Finished" }),
    ].map((text) => text!.replace("Please keep the application open until the update is complete.", ""));
    expect(steps).toEqual(["Downloading... 0/300 bytes", "Downloading... 100/300 bytes", "Downloading... 300/300 bytes", "Installing update..."]);
    expect(button("Close modal")).toBeUndefined();
    await pressOutside();
    expect(onClose).not.toHaveBeenCalled();
    expect(ctx.shell.callsOf(RESTART)).toHaveLength(0);
    await download.resolve();
    expect(view()).toBe("completed");
    expect(body().textContent).toBe("Update completed!The update will be applied the next time you restart the application.Close");
    // A late message must not take the completed state back.
    await download.send({ event: "Progress", data: { chunkLength: 1 } });
    expect(view()).toBe("completed");
    await pressOutside();
    await flush();
    expect(ctx.shell.callsOf(RESTART)).toHaveLength(1);
    await click("Close");
    await flush();
    expect(ctx.shell.callsOf(RESTART)).toHaveLength(2);
    expect(onClose).not.toHaveBeenCalled();
  });

  it("a download without a total counts the bytes alone", async () => {
    const download = await startInstall(ctx);
    await download.send({ event: "Started", data: { contentLength: null } });
    expect(await download.send({ event: "Progress", data: { chunkLength: 64 } })).toContain("Downloading... 64 bytes");
  });

  // Completion comes only from the verified install: a rejection after "Finished" is a failure,
  // and a package that could not be fetched reads as a failure too, not as "no information".
  it.each([
    ["signature does not verify", true],
    ["package not reachable", false],
    ["Failed to fetch https://updates.example/quenza-1.2.0: Timeout was reached", false],
  ])("a download failing with %j shows the toast and the failure, and closing does not restart", async (failure, finished) => {
    const download = await startInstall(ctx);
    await download.send({ event: "Started", data: { contentLength: 300 } });
    if (finished) await download.send({ event: "Finished" });
    await download.reject(failure);
    expect(view()).toBe("failed");
    expect(body().textContent).toBe(`Error checking for updates: ${failure}`);
    expect(toasts()).toEqual([
      ["info", "Starting update process..."],
      ["danger", `Failed to apply update: ${failure}`],
    ]);
    await click("Close modal");
    await flush();
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(ctx.shell.callsOf(RESTART)).toHaveLength(0);
    await advance(CHECK_INTERVAL_MS);
    expect(view()).toBe("available");
  });

  it("the second check finding nothing fails the installation with \"No update available\"", async () => {
    ctx.shell.offerUpdate("1.2.0");
    await mount();
    await advance(1000);
    ctx.shell.offerUpdate(null);
    await click("Update Now");
    await flush();
    expect(body().textContent).toBe("Error checking for updates: No update available");
    expect(ctx.shell.callsOf(DOWNLOAD)).toHaveLength(0);
  });

  it("a periodic check during an installation keeps the installation view; a second Update Now starts nothing", async () => {
    ctx.shell.offerUpdate("1.2.0");
    await mount();
    await advance(1000);
    const download = scriptedDownload(ctx);
    const updateNow = button("Update Now")!;
    await act(async () => {
      updateNow.click();
      updateNow.click();
    });
    await flush();
    expect(ctx.shell.callsOf(DOWNLOAD)).toHaveLength(1);
    ctx.shell.fail(CHECK, "offline", 1);
    await advance(CHECK_INTERVAL_MS);
    expect(view()).toBe("installing");
    await download.resolve();
    expect(view()).toBe("completed");
  });
});

describe("failureText", () => {
  it.each([
    ["plain", "plain"],
    [new Error("from error"), "from error"],
    [{ message: "from object" }, "from object"],
    ["", UNKNOWN_FAILURE],
    ["  ", UNKNOWN_FAILURE],
    [new Error(""), UNKNOWN_FAILURE],
    [undefined, UNKNOWN_FAILURE],
    [42, "42"],
  ])("%j reads as %j", (error, text) => {
    expect(failureText(error)).toBe(text);
  });
});
