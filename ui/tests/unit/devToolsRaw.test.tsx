import { createElement } from "react";
import { describe, expect, it } from "vitest";
import { DevToolPanel } from "../../src/tools/DevToolPanel/DevToolPanel";
import { NOT_SENT } from "../../src/tools/DevToolPanel/runToolCommand";
import { buttonNamed, choose, click, flush, optionTexts, render, section, type, useMount } from "./devToolsDom";
import { deferred, useFakeShell } from "./helpers";

const A = { uuid: "0000AAAA-0000-1000-8000-00805F9B34FB", service: "S1", props: "Read,Notify" };
const B = { uuid: "0000BBBB-0000-1000-8000-00805F9B34FB", service: "S1", props: "Write" };
const C = { uuid: "0000CCCC-0000-1000-8000-00805F9B34FB", service: "S2", props: "" };

describe("DevToolPanel", () => {
  const shell = useFakeShell();
  const ctx = useMount();
  const show = (isConnected = true, deviceId: string | undefined = "AA") =>
    render(ctx.root, createElement(DevToolPanel, { deviceId, isConnected }));
  const header = () => ctx.host.querySelector<HTMLButtonElement>("button[aria-expanded]")!;
  const text = () => ctx.host.textContent ?? "";
  const logLines = () => [...ctx.host.querySelectorAll('[data-testid="response-log"] > div')].map((d) => d.textContent);
  const selects = () => [...ctx.host.querySelectorAll("select")].filter((s) => s.getAttribute("aria-label") !== "Canned commands");
  const bytesField = () => ctx.host.querySelector<HTMLInputElement>('input[aria-label="Bytes"]')!;
  const statusIn = (title: string) => section(ctx.host, title).querySelector('[role="status"]')?.textContent;

  // The stream switches are answered as the engine answers them: success, no bytes.
  async function openWithList(list = [A, B]) {
    shell.shell.state.characteristics = list;
    await show();
    await click(header());
    await click(buttonNamed(ctx.host, "Disable Raw Data Stream"));
  }

  it("starts collapsed with its title; opening shows the sections, Refresh blocked until the stream is disabled", async () => {
    await show();
    expect(header().textContent).toBe("Dev Tool— discover chars & send raw commands");
    expect(ctx.host.querySelector("section")).toBeNull();
    await click(header());
    expect([...ctx.host.querySelectorAll("section")].map((s) => s.getAttribute("aria-label"))).toEqual([
      "Raw Data Stream",
      "Discovered Characteristics",
      "Write",
      "Notify (ACKs / responses)",
      "Read",
      "Response Log",
    ]);
    const refresh = buttonNamed(ctx.host, "Refresh");
    expect(refresh.disabled).toBe(true);
    expect(refresh.title).toBe("Disable the stream first");
    expect(text()).toContain("disable stream first");
    expect(text()).toContain("Disable the stream, then click Refresh to discover characteristics.");
    expect(selects().map((s) => optionTexts(s))).toEqual([["— disable stream & refresh —"], ["— disable stream & refresh —"], ["— disable stream & refresh —"]]);
    expect(shell.shell.callsOf("get_ble_characteristics")).toHaveLength(0);
  });

  it("not connected: every action is blocked and the empty texts say to connect", async () => {
    await show(false);
    await click(header());
    for (const name of ["Enable Raw Data Stream", "Disable Raw Data Stream", "Refresh", "Send", "Subscribe", "Read"]) {
      expect(buttonNamed(ctx.host, name).disabled, name).toBe(true);
    }
    expect(section(ctx.host, "Discovered Characteristics").textContent).toContain("Connect a device first.");
    expect(section(ctx.host, "Response Log").textContent).toContain("Connect a device first.");
  });

  it("a disable that the engine answers lists the characteristics without a click and fills the selectors", async () => {
    await openWithList();
    expect(shell.shell.callsOf("run_device_command").map((c) => c.args)).toEqual([{ deviceId: "AA", command: "disable_raw_mode", args: [] }]);
    expect(statusIn("Raw Data Stream")).toBe("✓ disable_raw_mode");
    expect(buttonNamed(ctx.host, "Disable Raw Data Stream").disabled).toBe(true);
    expect(buttonNamed(ctx.host, "Enable Raw Data Stream").disabled).toBe(false);
    expect(header().textContent).toContain("Stopped");
    expect(header().textContent).toContain("2 chars");
    expect(shell.shell.callsOf("get_ble_characteristics")).toHaveLength(1);
    const rows = [...section(ctx.host, "Discovered Characteristics").querySelectorAll("tbody tr")].map((r) => r.textContent);
    expect(rows).toEqual([`${A.uuid}S1Read,Notify`, `${B.uuid}S1Write`]);
    expect(selects().map((s) => s.value)).toEqual([A.uuid, A.uuid, A.uuid]);
    expect(logLines()).toEqual([expect.stringMatching(/\[stream\]disable_raw_mode$/)]);
    await click(buttonNamed(ctx.host, "Enable Raw Data Stream"));
    expect(header().textContent).toContain("Streaming");
    expect(buttonNamed(ctx.host, "Refresh").disabled).toBe(true);
  });

  it("shows one char without the s, and a dash for empty properties", async () => {
    await openWithList([C]);
    expect(header().textContent).toMatch(/1 char$/);
    expect(section(ctx.host, "Discovered Characteristics").querySelector("tbody td:last-child")!.textContent).toBe("—");
  });

  // The device library answers every device command with success and no bytes
  // while sending nothing: a write or read must not call that a success.
  it.each([
    ["write", "Write", async () => click(buttonNamed(ctx.host, "Send"))],
    ["read", "Read", async () => click(buttonNamed(ctx.host, "Read"))],
  ])("%s: an answer without bytes reports the command as not sent, not as a success", async (_name, title, act) => {
    await openWithList([A]);
    shell.shell.state.commandReplies = {};
    await click(buttonNamed(ctx.host, "Clear"));
    await act();
    expect(statusIn(title)).toBe(NOT_SENT);
    expect(NOT_SENT.startsWith("✗")).toBe(true);
    expect(text()).not.toContain("(empty)");
    expect(text()).not.toContain("byte(s) returned");
    expect(logLines()).toEqual([]);
    expect(ctx.host.querySelector('[data-testid="write-response"]')).toBeNull();
    expect(header().textContent).toContain("Stopped");
  });

  // A stream switch answers no bytes even from a headset that takes it: the
  // library's success moves the stream state, and with it the other sections.
  it.each<[string, "Enable" | "Disable", "Streaming" | "Stopped", boolean]>([
    ["disable", "Disable", "Stopped", true],
    ["enable", "Enable", "Streaming", false],
  ])("a %s answered without bytes sets the stream state; the sections follow it", async (name, button, pill, open) => {
    shell.shell.state.characteristics = [A];
    await show();
    await click(header());
    await click(buttonNamed(ctx.host, `${button} Raw Data Stream`));
    expect(statusIn("Raw Data Stream")).toBe(`✓ ${name}_raw_mode`);
    expect(header().textContent).toContain(pill);
    expect(buttonNamed(ctx.host, `${button} Raw Data Stream`).disabled).toBe(true);
    expect(logLines()).toEqual([expect.stringMatching(new RegExp(`\\[stream\\]${name}_raw_mode$`))]);
    expect(shell.shell.callsOf("get_ble_characteristics")).toHaveLength(open ? 1 : 0);
    expect(buttonNamed(ctx.host, "Refresh").disabled).toBe(!open);
    for (const action of ["Send", "Subscribe", "Read"]) expect(buttonNamed(ctx.host, action).disabled, action).toBe(!open);
    expect(text().includes("disable stream first")).toBe(!open);
  });

  it("a failed stream command shows the shell's text and keeps the state", async () => {
    await openWithList([A]);
    shell.shell.fail("run_device_command", "Failed to run command");
    await click(buttonNamed(ctx.host, "Enable Raw Data Stream"));
    expect(statusIn("Raw Data Stream")).toBe("✗ Failed to run command");
    expect(header().textContent).toContain("Stopped");
  });

  it("a stream switch is busy until its answer: both buttons blocked, the status names the command", async () => {
    const answer = deferred<number[]>();
    shell.shell.handle("run_device_command", () => answer.promise);
    await show();
    await click(header());
    await click(buttonNamed(ctx.host, "Enable Raw Data Stream"));
    expect(statusIn("Raw Data Stream")).toBe("enable_raw_mode…");
    expect(buttonNamed(ctx.host, "Disable Raw Data Stream").disabled).toBe(true);
    answer.resolve([7]);
    await flush();
    expect(statusIn("Raw Data Stream")).toBe("✓ enable_raw_mode");
    expect(buttonNamed(ctx.host, "Disable Raw Data Stream").disabled).toBe(false);
  });

  it.each<[string, string, number[] | null, string]>([
    ["  0x9a,, 03  ", "Parsed: 9A 03", [0x9a, 3], "✓ 2 byte(s) returned"],
    ["", "Parsed: ", [], "✓ 2 byte(s) returned"],
    ["09 9A 03 ZZ", "Parsed: —", null, "Invalid hex bytes"],
    ["100", "Parsed: 100", [256], '✗ invalid argument "args": expected byte values 0..255'],
  ])("write %j: preview %j, args %j, status %j", async (bytes, preview, args, status) => {
    await openWithList([A]);
    shell.shell.state.commandReplies[A.uuid] = [10, 255];
    await type(bytesField(), bytes);
    expect(ctx.host.querySelector('[data-testid="bytes-preview"]')!.textContent).toBe(preview);
    await click(buttonNamed(ctx.host, "Send"));
    expect(statusIn("Write")).toBe(status);
    const writes = shell.shell.callsOf("run_device_command").filter((c) => c.args.command === A.uuid);
    expect(writes.map((c) => c.args.args)).toEqual(args === null ? [] : [args]);
    const response = ctx.host.querySelector('[data-testid="write-response"]')?.textContent ?? null;
    expect(response).toBe(status.startsWith("✓") ? "0A FF" : null);
    expect(logLines().filter((l) => l?.includes("[write]"))).toHaveLength(status.startsWith("✓") ? 1 : 0);
  });

  it("a write logs what came back, and Send stays blocked while it runs", async () => {
    await openWithList([A]);
    const answer = deferred<number[]>();
    shell.shell.handle("run_device_command", () => answer.promise);
    await click(buttonNamed(ctx.host, "Send"));
    expect(buttonNamed(ctx.host, "Sending…").disabled).toBe(true);
    answer.resolve([10, 255]);
    await flush();
    expect(buttonNamed(ctx.host, "Send").disabled).toBe(false);
    expect(logLines()[1]).toMatch(new RegExp(`\\[write\\]${A.uuid}0A FF$`));
  });

  it("the canned list shows its labels exactly and puts each value into the field", async () => {
    await show();
    await click(header());
    const canned = ctx.host.querySelector<HTMLSelectElement>('select[aria-label="Canned commands"]')!;
    expect(optionTexts(canned).slice(0, 4)).toEqual(["cmds…", "start_session  (09 9A 03 35 00)", "stop_session   (09 9A 03 36 00)", "enable_eeg"]);
    expect(canned.options).toHaveLength(16);
    expect(canned.options[0].disabled).toBe(true);
    await choose(canned, "start_session  (09 9A 03 35 00)");
    expect(bytesField().value).toBe("09 9A 03 35 00");
    expect(optionTexts(canned)[canned.selectedIndex]).toBe("start_session  (09 9A 03 35 00)");
    await choose(canned, "get_clock");
    expect(bytesField().value).toBe("");
  });

  it("a refresh keeps every selection made, listed or not, also when the list comes back empty", async () => {
    await openWithList([A, B]);
    const [write, notify] = selects();
    await choose(notify, `${B.uuid} [Write]`);
    shell.shell.state.characteristics = [C];
    await click(buttonNamed(ctx.host, "Refresh"));
    expect([write.value, notify.value]).toEqual([A.uuid, B.uuid]);
    expect(write.selectedOptions[0].textContent).toBe(`${A.uuid} [not listed]`);
    shell.shell.state.characteristics = [];
    await click(buttonNamed(ctx.host, "Refresh"));
    expect(optionTexts(notify)).toEqual(["— disable stream & refresh —", `${B.uuid} [not listed]`]);
    expect(notify.value).toBe(B.uuid);
    expect(section(ctx.host, "Discovered Characteristics").textContent).toContain("Click Refresh to discover characteristics.");
    shell.shell.state.commandReplies[A.uuid] = [1];
    await click(buttonNamed(ctx.host, "Send"));
    expect(shell.shell.callsOf("run_device_command").at(-1)!.args.command).toBe(A.uuid);
    expect(shell.shell.callsOf("ble_subscribe_characteristic")).toHaveLength(0);
    await click(buttonNamed(ctx.host, "Subscribe"));
    expect(shell.shell.callsOf("ble_subscribe_characteristic")[0].args).toEqual({ deviceId: "AA", charUuid: B.uuid });
  });

  it("Refresh reads Fetching… while the list request runs", async () => {
    await openWithList([A]);
    const answer = deferred<unknown[]>();
    shell.shell.handle("get_ble_characteristics", () => answer.promise);
    await click(buttonNamed(ctx.host, "Refresh"));
    expect(buttonNamed(ctx.host, "Fetching…").disabled).toBe(true);
    answer.resolve([B]);
    await flush();
    expect(buttonNamed(ctx.host, "Refresh").disabled).toBe(false);
    expect(header().textContent).toContain("1 char");
  });

  it.each<[string, () => void, string]>([
    ["true", () => {}, "✓ Subscribed"],
    ["false", () => void (shell.shell.state.bleSubscribeAnswer = false), "✗ Subscribe failed"],
    ["a failure", () => shell.shell.fail("ble_subscribe_characteristic", "boom"), "✗ Subscribe failed"],
  ])("subscribe answered %s shows %j", async (_answer, arrange, status) => {
    await openWithList([A]);
    arrange();
    await click(buttonNamed(ctx.host, "Subscribe"));
    expect(statusIn("Notify (ACKs / responses)")).toBe(status);
  });

  it("a read shows the bytes in its status and logs them", async () => {
    await openWithList([A]);
    shell.shell.state.commandReplies[A.uuid] = [0xab, 1];
    await click(buttonNamed(ctx.host, "Read"));
    expect(statusIn("Read")).toBe("✓ AB 01");
    expect(shell.shell.callsOf("run_device_command").at(-1)!.args).toEqual({ deviceId: "AA", command: A.uuid, args: [] });
    expect(logLines().at(-1)).toMatch(new RegExp(`\\[read\\]${A.uuid}AB 01$`));
  });

  it.each<[string, unknown, string | null]>([
    ["raw bytes", { commandType: "get_clock", raw: [1, 0xfe] }, "[async]get_clock01 FE"],
    ["snake-case type, no raw", { command_type: "ack", value: 5 }, '[async]ack{"command_type":"ack","value":5}'],
    ["raw that is not a byte list", { commandType: "t", raw: [null] }, '[async]t{"commandType":"t","raw":[null]}'],
    ["a packet batch", [{ counter: 1, commandType: "x" }], null],
    ["no command type", { raw: [1] }, null],
    ["no payload", undefined, null],
  ])("an event with %s logs %j", async (_name, payload, line) => {
    await show();
    await click(header());
    expect(shell.shell.emit("device-data-update", payload)).toBe(1);
    await flush();
    expect(logLines().map((l) => l?.replace(/^\d\d\D\d\d\D\d\d/, ""))).toEqual(line === null ? [] : [line]);
  });

  it("keeps the newest 100 rows: after 101 replies rows 2 to 101 show", async () => {
    await show();
    await click(header());
    for (let i = 1; i <= 101; i++) shell.shell.emit("device-data-update", { commandType: `c${i}`, raw: [i] });
    await flush();
    const lines = logLines();
    expect(lines).toHaveLength(100);
    expect(lines[0]).toContain("[async]c2");
    expect(lines[99]).toContain("[async]c101");
  });

  it("listens only while open; collapsing keeps the log, list and statuses", async () => {
    await openWithList([A]);
    expect(shell.shell.listenerCount("device-data-update")).toBe(1);
    await click(buttonNamed(ctx.host, "Subscribe"));
    await click(header());
    expect(header().textContent).toBe("Dev Tool— discover chars & send raw commands1 char");
    expect(shell.shell.listenerCount("device-data-update")).toBe(0);
    expect(shell.shell.emit("device-data-update", { commandType: "late" })).toBe(0);
    await click(header());
    expect(logLines()).toHaveLength(1);
    expect(statusIn("Raw Data Stream")).toBe("✓ disable_raw_mode");
    expect(statusIn("Notify (ACKs / responses)")).toBe("✓ Subscribed");
    expect(header().textContent).toContain("1 char");
    expect(shell.shell.callsOf("get_ble_characteristics")).toHaveLength(1);
    await render(ctx.root, createElement("div"));
    expect(shell.shell.listenerCount("device-data-update")).toBe(0);
  });

  it("a listen that completes after the panel closed is released at once", async () => {
    const answer = deferred<number>();
    shell.shell.handle("plugin:event|listen", () => answer.promise);
    await show();
    await click(header());
    await click(header());
    answer.resolve(42);
    await flush();
    expect(shell.shell.callsOf("plugin:event|unlisten").map((c) => c.args)).toEqual([{ event: "device-data-update", eventId: 42 }]);
  });

  it("Clear empties the log and hides itself; rows about the notify characteristic stand out", async () => {
    await openWithList([A]);
    shell.shell.emit("device-data-update", { commandType: A.uuid, raw: [1] });
    await flush();
    const rows = [...ctx.host.querySelectorAll('[data-testid="response-log"] > div')];
    expect(rows.map((r) => r.className.includes("text-orange-200"))).toEqual([false, true]);
    expect(rows[1].querySelector("[title]")!.getAttribute("title")).toBe(A.uuid);
    await click(buttonNamed(ctx.host, "Clear"));
    expect(logLines()).toEqual([]);
    expect(section(ctx.host, "Response Log").textContent).toBe("Response LogNo responses yet.");
  });
});
