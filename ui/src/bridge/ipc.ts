// The page's only way to the native side.
//
// Page → shell: window.webkit.messageHandlers.ipc.postMessage(JSON text of
// { cmd, args }) answers a promise of the JSON result as text; a rejection
// carries the shell's error text as the Error's message. invoke() hands
// callers the parsed result, or the plain error text on failure.
//
// Shell → page: the shell calls window.__QUENZA_IPC__.deliver(items) with
// items [{ callback, payload }]; each item runs the callback registered under
// that id by transformCallback(). Events arrive as
// { callback: handlerId, payload: { event, id: eventId, payload } }; channel
// messages as { callback: channel.id, payload: message }.
//
// The argument shapes of the plug-in commands are listed in PLUGINS.md.

import { deliveryDone } from "./deliveryFrame";
import { log } from "../log";

type Callback = (payload: any) => void;

interface CallbackEntry {
  fn: Callback;
  once: boolean;
}

export interface DeliveryItem {
  callback: number;
  payload: unknown;
}

interface Bridge {
  deliver(items: DeliveryItem[]): void;
  // Kept on the global object so a second copy of this module (tests that
  // reset modules) shares one registry with the first.
  callbacks: Map<number, CallbackEntry>;
  nextId: number;
}

interface WebKitIpcHandler {
  postMessage(message: string): Promise<unknown>;
}

declare global {
  interface Window {
    __QUENZA_IPC__?: Bridge;
    webkit?: { messageHandlers?: { ipc?: WebKitIpcHandler } };
  }
}

export const CHANNEL_PREFIX = "__CHANNEL__:";
export const BRIDGE_UNAVAILABLE = "IPC bridge unavailable";

function createBridge(): Bridge {
  const callbacks = new Map<number, CallbackEntry>();
  return {
    callbacks,
    nextId: 1,
    deliver(items: DeliveryItem[]) {
      if (!Array.isArray(items)) return;
      for (const item of items) {
        const entry = item ? callbacks.get(item.callback) : undefined;
        if (!entry) continue;
        if (entry.once) callbacks.delete(item.callback);
        try {
          entry.fn(item.payload);
        } catch (error) {
          // One failing handler must not keep the rest of the batch from the page.
          log.error("[ipc] callback failed:", error);
        }
      }
      deliveryDone();
    },
  };
}

function bridge(): Bridge {
  if (!window.__QUENZA_IPC__) window.__QUENZA_IPC__ = createBridge();
  return window.__QUENZA_IPC__;
}

bridge();

export function transformCallback(fn: (payload: any) => void, once = false): number {
  const b = bridge();
  const id = b.nextId++;
  b.callbacks.set(id, { fn, once });
  return id;
}

function unregisterCallback(id: number): void {
  bridge().callbacks.delete(id);
}

function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  if (error && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  return String(error);
}

export async function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  const handler = window.webkit?.messageHandlers?.ipc;
  if (!handler) throw BRIDGE_UNAVAILABLE;
  let reply: unknown;
  try {
    reply = await handler.postMessage(JSON.stringify({ cmd, args: args ?? {} }));
  } catch (error) {
    throw errorText(error);
  }
  if (typeof reply !== "string") return reply as T;
  try {
    return JSON.parse(reply) as T;
  } catch {
    throw `Invalid reply to ${cmd}: ${reply}`;
  }
}

export interface ShellEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export async function listen<T = unknown>(
  event: string,
  handler: (e: ShellEvent<T>) => void,
): Promise<() => void> {
  const handlerId = transformCallback(handler);
  let eventId: number;
  try {
    eventId = await invoke<number>("plugin:event|listen", {
      event,
      target: { kind: "Any" },
      handler: handlerId,
    });
  } catch (error) {
    unregisterCallback(handlerId);
    throw error;
  }
  let listening = true;
  return () => {
    if (!listening) return;
    listening = false;
    unregisterCallback(handlerId);
    // The handler is already gone, so a refused unlisten only leaves a
    // registration on the native side that nobody hears.
    invoke("plugin:event|unlisten", { event, eventId }).catch((error) => {
      log.warn(`[ipc] unlisten of ${event} failed:`, error);
    });
  };
}

export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;

  constructor(onmessage?: (message: T) => void) {
    this.onmessage = onmessage ?? (() => {});
    this.id = transformCallback((message: T) => this.onmessage(message));
  }

  toJSON(): string {
    return `${CHANNEL_PREFIX}${this.id}`;
  }
}
