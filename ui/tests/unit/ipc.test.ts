import { describe, expect, it } from "vitest";
import { Channel, invoke, listen, transformCallback } from "../../src/bridge/ipc";
import { settle, useFakeShell } from "./helpers";

describe("page bridge", () => {
  const ctx = useFakeShell();

  it("sends the command as JSON text and resolves with the parsed answer", async () => {
    ctx.shell.handle("get_devices", () => [{ id: "A" }]);
    await expect(invoke("get_devices")).resolves.toEqual([{ id: "A" }]);
    expect(ctx.shell.calls).toEqual([{ cmd: "get_devices", args: {} }]);
  });

  it("rejects with the shell's plain text, not an Error", async () => {
    ctx.shell.fail("get_version", "boom");
    const failure = await invoke("get_version").catch((e) => e);
    expect(failure).toBe("boom");
  });

  it("an answer that is not JSON rejects with a text naming the command", async () => {
    (window as any).webkit.messageHandlers.ipc.postMessage = async () => "{oops";
    await expect(invoke("get_devices")).rejects.toBe("Invalid reply to get_devices: {oops");
  });

  it("rejects when the page runs without the native bridge", async () => {
    delete (window as any).webkit;
    await expect(invoke("get_version")).rejects.toBe("IPC bridge unavailable");
  });

  it("passes a channel as its marker text and routes its messages to onmessage", async () => {
    const got: unknown[] = [];
    const channel = new Channel<number>((m) => got.push(m));
    // Only the channel's passage is under test here, not the fake updater's download.
    ctx.shell.handle("plugin:updater|download_and_install", () => null);
    await invoke("plugin:updater|download_and_install", { onEvent: channel });
    expect(ctx.shell.calls[0].args.onEvent).toBe(`__CHANNEL__:${channel.id}`);
    ctx.shell.sendToChannel(ctx.shell.calls[0].args.onEvent, 1);
    ctx.shell.sendToChannel(channel.id, 2);
    expect(got).toEqual([1, 2]);
  });

  it("delivers items in order, drops once-callbacks after one run and ignores unknown ids", () => {
    const seen: string[] = [];
    const keep = transformCallback((p) => seen.push(`keep:${p}`));
    const once = transformCallback((p) => seen.push(`once:${p}`), true);
    window.__QUENZA_IPC__!.deliver([
      { callback: once, payload: 1 },
      { callback: keep, payload: 2 },
      { callback: 999_999, payload: 3 },
      { callback: once, payload: 4 },
      { callback: keep, payload: 5 },
    ]);
    expect(seen).toEqual(["once:1", "keep:2", "keep:5"]);
  });

  it("listens with a handler id, hands the handler the event and unlistens once", async () => {
    const events: unknown[] = [];
    const unlisten = await listen<string>("notifications", (e) => events.push(e));
    const [listenCall] = ctx.shell.callsOf("plugin:event|listen");
    expect(listenCall.args).toMatchObject({ event: "notifications", target: { kind: "Any" } });
    ctx.shell.emit("notifications", "hello");
    expect(events).toEqual([{ event: "notifications", id: 1, payload: "hello" }]);

    unlisten();
    unlisten();
    await settle();
    expect(ctx.shell.callsOf("plugin:event|unlisten").map((c) => c.args)).toEqual([{ event: "notifications", eventId: 1 }]);
    // The handler is gone even for a delivery the shell sends anyway.
    window.__QUENZA_IPC__!.deliver([{ callback: listenCall.args.handler, payload: { event: "notifications", id: 1, payload: "late" } }]);
    expect(events).toHaveLength(1);
  });

  it("a refused listen leaves no callback behind", async () => {
    ctx.shell.fail("plugin:event|listen", "Command plugin:event|listen not allowed by ACL");
    const before = window.__QUENZA_IPC__!.callbacks.size;
    await expect(listen("notifications", () => {})).rejects.toBe("Command plugin:event|listen not allowed by ACL");
    expect(window.__QUENZA_IPC__!.callbacks.size).toBe(before);
  });
});
