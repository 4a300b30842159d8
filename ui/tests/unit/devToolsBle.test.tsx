import { createElement } from "react";
import { describe, expect, it } from "vitest";
import { BleDevToolPanel } from "../../src/tools/BleDevToolPanel/BleDevToolPanel";
import { buttonNamed, choose, click, flush, optionTexts, render, section, type, useMount } from "./devToolsDom";
import { deferred, useFakeShell } from "./helpers";

const A = { uuid: "0000AAAA-0000-1000-8000-00805F9B34FB", service: "S1", props: "Write,WriteNoRsp" };
const B = { uuid: "0000BBBB-0000-1000-8000-00805F9B34FB", service: "S1", props: "Notify" };

describe("BleDevToolPanel", () => {
  const shell = useFakeShell({ characteristics: [A, B] });
  const ctx = useMount();
  const show = (isConnected = true, deviceId = "AA") => render(ctx.root, createElement(BleDevToolPanel, { deviceId, isConnected }));
  const header = () => ctx.host.querySelector<HTMLButtonElement>("button[aria-expanded]")!;
  const bytesField = () => ctx.host.querySelector<HTMLInputElement>('input[aria-label="Bytes"]')!;
  const canned = () => ctx.host.querySelector<HTMLSelectElement>('select[aria-label="Canned commands"]')!;
  const statusIn = (title: string) => section(ctx.host, title).querySelector('[role="status"]')?.textContent;
  const subscribeIn = (title: string) => click(buttonNamed(section(ctx.host, title), "Subscribe"));
  const writes = () => shell.shell.callsOf("ble_write_characteristic").map((c) => c.args);

  async function open(isConnected = true) {
    await show(isConnected);
    await click(header());
  }

  it("opening while connected fetches the list without a click; every selector takes the first UUID", async () => {
    await show();
    expect(header().textContent).toBe("Dev Tool— discover chars & send raw bytes");
    expect(shell.shell.callsOf("get_ble_characteristics")).toHaveLength(0);
    await click(header());
    expect(shell.shell.callsOf("get_ble_characteristics").map((c) => c.args)).toEqual([{ deviceId: "AA" }]);
    expect(header().textContent).toMatch(/2 chars discovered$/);
    const selectors = [...ctx.host.querySelectorAll("select")].filter((s) => s !== canned());
    expect(selectors.map((s) => s.value)).toEqual([A.uuid, A.uuid, A.uuid]);
    expect(optionTexts(selectors[0])).toEqual([`${A.uuid} [Write,WriteNoRsp]`, `${B.uuid} [Notify]`]);
    expect([...ctx.host.querySelectorAll("section")].map((s) => s.getAttribute("aria-label"))).toEqual([
      "Discovered Characteristics",
      "Write",
      "Notify (ACKs / commands)",
      "Data stream (P2 / EEG)",
    ]);
  });

  it("not connected: nothing is fetched, actions are blocked; the link coming up while open fetches the list", async () => {
    await open(false);
    expect(shell.shell.callsOf("get_ble_characteristics")).toHaveLength(0);
    expect(section(ctx.host, "Discovered Characteristics").textContent).toContain("Connect a device first.");
    for (const name of ["Refresh", "Send"]) expect(buttonNamed(ctx.host, name).disabled, name).toBe(true);
    const selectors = [...ctx.host.querySelectorAll("select")].filter((s) => s !== canned());
    expect(selectors.map((s) => optionTexts(s))).toEqual([["— connect & refresh —"], ["— connect & refresh —"], ["— connect & refresh —"]]);
    await show(true);
    expect(shell.shell.callsOf("get_ble_characteristics")).toHaveLength(1);
    expect(header().textContent).toContain("2 chars discovered");
  });

  it("an empty list says to click Refresh and is not fetched again on its own", async () => {
    shell.shell.state.characteristics = [];
    await open();
    expect(section(ctx.host, "Discovered Characteristics").textContent).toContain("Click Refresh to discover characteristics.");
    expect(header().textContent).not.toContain("discovered");
    shell.shell.state.characteristics = [B];
    await click(buttonNamed(ctx.host, "Refresh"));
    expect(shell.shell.callsOf("get_ble_characteristics")).toHaveLength(2);
    expect(header().textContent).toMatch(/1 char discovered$/);
  });

  it("Send with the first bytes field writes the five session bytes", async () => {
    await open();
    expect(bytesField().value).toBe("09 9A 03 35 00");
    expect(ctx.host.querySelector('[data-testid="bytes-preview"]')!.textContent).toBe("Parsed: 09 9A 03 35 00");
    await click(buttonNamed(ctx.host, "Send"));
    expect(writes()).toEqual([{ deviceId: "AA", charUuid: A.uuid, bytes: [9, 0x9a, 3, 0x35, 0] }]);
    expect(statusIn("Write")).toBe("✓ Sent 5 byte(s)");
  });

  it.each([[""], [" , "], ["ZZ"], ["01 0xg"]])("the bytes field %j is refused before anything is sent", async (bytes) => {
    await open();
    await type(bytesField(), bytes);
    await click(buttonNamed(ctx.host, "Send"));
    expect(statusIn("Write")).toBe("Invalid hex bytes");
    expect(writes()).toEqual([]);
  });

  it.each<[string, string, () => void]>([
    ["a value that is not a byte", "100", () => {}],
    ["the library's false", "01", () => void (shell.shell.state.bleWriteAnswer = false)],
    ["a shell failure", "01", () => shell.shell.fail("ble_write_characteristic", "boom")],
  ])("%s shows Write rejected", async (_name, bytes, arrange) => {
    await open();
    arrange();
    await type(bytesField(), bytes);
    await click(buttonNamed(ctx.host, "Send"));
    expect(writes()).toHaveLength(1);
    expect(statusIn("Write")).toBe("✗ Write rejected");
  });

  it("the count in Sent is the parsed count, and Send is blocked while the write runs", async () => {
    const answer = deferred<boolean>();
    shell.shell.handle("ble_write_characteristic", () => answer.promise);
    await open();
    await type(bytesField(), "1,2,,3");
    await click(buttonNamed(ctx.host, "Send"));
    expect(statusIn("Write")).toBe("Sending…");
    expect(buttonNamed(ctx.host, "Sending…").disabled).toBe(true);
    answer.resolve(true);
    await flush();
    expect(statusIn("Write")).toBe("✓ Sent 3 byte(s)");
  });

  it("the canned list: the Tolvar rows and the other empty entries empty the field, stop_session fills it", async () => {
    await open();
    const labels = optionTexts(canned());
    expect(labels).toHaveLength(19);
    expect(labels.slice(-3)).toEqual(["get_clock              (Tolvar)", "update_clock           (Tolvar)", "get_battery_level      (Tolvar)"]);
    // Drawn with no-break spaces, which browsers do not collapse.
    expect([...canned().options].filter((o) => o.textContent!.includes(" "))).toEqual([]);
    for (const label of ["update_clock           (Tolvar)", "stop_session   (09 9A 03 36 00)", "enable_eeg"]) {
      await choose(canned(), label);
      expect(bytesField().value).toBe(label.startsWith("stop_session") ? "09 9A 03 36 00" : "");
    }
    await click(buttonNamed(ctx.host, "Send"));
    expect(statusIn("Write")).toBe("Invalid hex bytes");
  });

  it("the two subscriptions keep their own statuses and may name the same characteristic", async () => {
    await open();
    shell.shell.state.bleSubscribeAnswer = false;
    await subscribeIn("Notify (ACKs / commands)");
    shell.shell.state.bleSubscribeAnswer = true;
    await subscribeIn("Data stream (P2 / EEG)");
    expect(statusIn("Notify (ACKs / commands)")).toBe("✗ Subscribe failed");
    expect(statusIn("Data stream (P2 / EEG)")).toBe("✓ Subscribed");
    expect(section(ctx.host, "Notify (ACKs / commands)").querySelector('[role="status"]')!.className).toContain("text-red-600");
    expect(section(ctx.host, "Data stream (P2 / EEG)").querySelector('[role="status"]')!.className).toContain("text-green-600");
    expect(shell.shell.callsOf("ble_subscribe_characteristic").map((c) => c.args.charUuid)).toEqual([A.uuid, A.uuid]);
  });

  it("a subscription has no busy guard: the last answer to arrive sets the status", async () => {
    const answers = [deferred<boolean>(), deferred<boolean>()];
    let n = 0;
    shell.shell.handle("ble_subscribe_characteristic", () => answers[n++].promise);
    await open();
    await subscribeIn("Data stream (P2 / EEG)");
    expect(statusIn("Data stream (P2 / EEG)")).toBe("Subscribing…");
    await subscribeIn("Data stream (P2 / EEG)");
    answers[1].resolve(true);
    await flush();
    answers[0].resolve(false);
    await flush();
    expect(statusIn("Data stream (P2 / EEG)")).toBe("✗ Subscribe failed");
  });

  it("collapsing keeps the list, the bytes text and the statuses", async () => {
    await open();
    await type(bytesField(), "AB");
    await click(buttonNamed(ctx.host, "Send"));
    await subscribeIn("Notify (ACKs / commands)");
    await click(header());
    expect(ctx.host.querySelector("section")).toBeNull();
    await click(header());
    expect(bytesField().value).toBe("AB");
    expect(statusIn("Write")).toBe("✓ Sent 1 byte(s)");
    expect(statusIn("Notify (ACKs / commands)")).toBe("✓ Subscribed");
    expect(shell.shell.callsOf("get_ble_characteristics")).toHaveLength(1);
  });
});
