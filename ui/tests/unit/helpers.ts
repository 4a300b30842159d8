import { afterEach, beforeEach, vi } from "vitest";
import { installFakeShell, type FakeShell, type FakeShellOptions } from "../fakeShell";

/** A fresh fake shell before each test, console spies that keep the output quiet. */
export function useFakeShell(options: FakeShellOptions = {}) {
  const ctx = {} as {
    shell: FakeShell;
    error: ReturnType<typeof vi.spyOn>;
    log: ReturnType<typeof vi.spyOn>;
    warn: ReturnType<typeof vi.spyOn>;
  };
  beforeEach(() => {
    ctx.shell = installFakeShell(window, options);
    ctx.error = vi.spyOn(console, "error").mockImplementation(() => {});
    ctx.log = vi.spyOn(console, "log").mockImplementation(() => {});
    ctx.warn = vi.spyOn(console, "warn").mockImplementation(() => {});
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
