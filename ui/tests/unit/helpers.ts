import { act, createElement, type ReactElement } from "react";
import { createRoot, type Root } from "react-dom/client";
import { Provider } from "react-redux";
import { afterEach, beforeEach, vi } from "vitest";
import { makeStore, type AppStore } from "../../src/store";
import { initialDevicePanelState, type DevicePanelState } from "../../src/store/devicePanelSlice";
import { installFakeShell, type FakeShell, type FakeShellOptions } from "../fakeShell";
import { log } from "../../src/log";

/** A fresh fake shell before each test, spies on the page's log lines. */
export function useFakeShell(options: FakeShellOptions = {}) {
  const ctx = {} as {
    shell: FakeShell;
    error: ReturnType<typeof vi.spyOn>;
    log: ReturnType<typeof vi.spyOn>;
    warn: ReturnType<typeof vi.spyOn>;
  };
  beforeEach(() => {
    ctx.shell = installFakeShell(window, options);
    ctx.error = vi.spyOn(log, "error");
    ctx.log = vi.spyOn(log, "debug");
    ctx.warn = vi.spyOn(log, "warn");
  });
  afterEach(() => {
    vi.restoreAllMocks();
  });
  return ctx;
}

/** Lets every answer of the fake shell that is already due arrive. */
export async function settle(rounds = 20): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}

export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** Renders components under a fresh store with the given panel state, unmounted after each test. */
export function useStoreRenderer() {
  let root: Root | null = null;
  const ctx = {
    host: null as unknown as HTMLDivElement,
    store: null as unknown as AppStore,
    async render(element: ReactElement, devicePanel: Partial<DevicePanelState> = {}) {
      ctx.store = makeStore({ devicePanel: { ...initialDevicePanelState, ...devicePanel } });
      ctx.host = document.createElement("div");
      document.body.appendChild(ctx.host);
      root = createRoot(ctx.host);
      await act(async () => root!.render(createElement(Provider, { store: ctx.store, children: element })));
    },
    /** Renders again under the same store. */
    async rerender(element: ReactElement) {
      await act(async () => root!.render(createElement(Provider, { store: ctx.store, children: element })));
    },
  };
  afterEach(async () => {
    if (root) await act(async () => root!.unmount());
    root = null;
    ctx.host?.remove();
  });
  return ctx;
}
