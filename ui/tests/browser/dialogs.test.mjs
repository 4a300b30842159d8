// Software update, Settings and About in the built page, on a fake clock.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { pauseClockAt, useHarness } from "./harness.mjs";
import { savedKR28 } from "../kr28Records.mjs";

const T0 = new Date("2026-03-01T10:00:00Z");
const FOUR_HOURS = 14400 * 1000;
const HEADSET = { id: "K1", name: "KR28-A", status: "disconnected", protocol: "ProtocolKR28", connection_state: "", os_status: "Connected" };
const SAVED = savedKR28({ id: "K1", name: "KR28-A", osStatus: "Not Connected", enableLsl: false, enableInterpolation: true });
const WITH_HEADSET = {
  devices: [HEADSET],
  appDataFiles: { "storage.json": JSON.stringify({ config: { saveToPath: "/r", lastSelectedDevice: null, lastSelectedProtocol: null }, devices: [SAVED] }) },
};

const started = useHarness();

/** A page on a paused fake clock; `flag` is the stored feature flag "tolvar", `fail` commands failing from the start. */
async function open(options = {}, { flag = false, fail = {} } = {}) {
  const { page, errors } = await started.harness.openPage(options, "", async (p) => {
    await pauseClockAt(p, T0);
    await p.addInitScript(
      ({ flag, fail }) => {
        localStorage.setItem("veltrana_feature_flags", JSON.stringify({ tolvar: flag }));
        for (const [cmd, text] of Object.entries(fail)) window.__QUENZA_FAKE_SHELL__.fail(cmd, text);
      },
      { flag, fail },
    );
  });
  await page.getByText("Add New Device").waitFor();
  const shell = (fn, arg) => page.evaluate(fn, arg);
  const count = (cmd) => shell((cmd) => window.__QUENZA_FAKE_SHELL__.callsOf(cmd).length, cmd);
  const waitCount = (cmd, n) => page.waitForFunction(([cmd, n]) => window.__QUENZA_FAKE_SHELL__.callsOf(cmd).length === n, [cmd, n]);
  const dialog = page.getByRole("dialog");
  const lines = async (locator = dialog) => (await locator.innerText()).split("\n").map((l) => l.trim()).filter(Boolean);
  return { page, errors, shell, count, waitCount, dialog, lines };
}

const body = (t) => t.page.getByTestId("software-update-body");
const openUpdate = (t) => t.page.getByRole("button", { name: "Check for updates" }).click();

/** Runs the first check (1 s after mount) and waits until both instances have their answer. */
async function firstCheck(t) {
  await t.page.clock.runFor(1000);
  await t.waitCount("plugin:updater|check", 2);
}

/** A page whose checks find "1.2.0", after the first check, with the update dialog open. */
async function openWithUpdate() {
  const t = await open();
  await t.shell(() => window.__QUENZA_FAKE_SHELL__.offerUpdate("1.2.0"));
  await firstCheck(t);
  await openUpdate(t);
  return t;
}

/** download_and_install held open by the test: window.__download has the channel and the outcome. */
function holdDownload(t) {
  return t.shell(() =>
    window.__QUENZA_FAKE_SHELL__.handle(
      "plugin:updater|download_and_install",
      (a) => new Promise((ok, fail) => (window.__download = { channel: a.onEvent, rid: a.rid, ok, fail })),
    ),
  );
}
/** The held download once the page's call has reached the shell: the dialog shows its first text before that. */
const downloadAsked = async (t) => {
  // Polled from here: the page's clock is a paused fake one.
  for (let tries = 0; tries < 250 && !(await t.shell(() => window.__download !== undefined)); tries++) {
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
};
const send = async (t, message) => {
  await downloadAsked(t);
  await t.shell((m) => window.__QUENZA_FAKE_SHELL__.sendToChannel(window.__download.channel, m), message);
};

async function attach(t) {
  await t.page.waitForFunction(() => window.__QUENZA_STORE__.getState().devicePanel.savedDevices[0]?.osStatus === "Connected");
  const card = t.page.locator('[data-testid="device-card"][data-device-id="K1"]');
  await card.hover();
  await card.getByRole("button", { name: "Raw Mode" }).click();
  await t.page.getByTestId("raw-data-screen").waitFor();
}

describe("software update", () => {
  it("checks 1 s after each sidebar mount and every 4 hours from it, in both instances", async () => {
    const t = await open(WITH_HEADSET);
    // The About dialog of the device list asks the version once; a check asks it first.
    assert.equal(await t.count("get_version"), 1);
    await t.page.clock.runFor(999);
    assert.equal(await t.count("get_version"), 1);
    await t.page.clock.runFor(1);
    assert.equal(await t.count("get_version"), 3);
    await t.waitCount("plugin:updater|check", 2);
    await t.page.clock.fastForward(FOUR_HOURS - 1001);
    assert.equal(await t.count("get_version"), 3);
    await t.page.clock.runFor(1);
    await t.waitCount("plugin:updater|check", 4);
    await attach(t);
    const mounted = await t.count("get_version");
    await t.page.clock.runFor(1000);
    assert.equal(await t.count("get_version"), mounted + 2);
    await t.waitCount("plugin:updater|check", 6);
    assert.deepEqual(t.errors, []);
    await t.page.close();
  });

  it("with no update: up to date, without a number until the first check", async () => {
    const t = await open();
    await openUpdate(t);
    assert.equal(await t.dialog.locator("#modal-title").innerText(), "Software Update");
    assert.deepEqual(await t.lines(body(t)), ["You're up to date!", "Veltrana Quenza v"]);
    await firstCheck(t);
    await t.page.getByText("Veltrana Quenza v1.1.3").waitFor();
    assert.equal(await t.page.getByTestId("update-dot").count(), 0);
    await t.dialog.getByRole("button", { name: "Close modal" }).click();
    assert.equal(await t.dialog.count(), 0);
    await t.page.close();
  });

  it("an update: the dot, the versions, the progress, no way out while installing, and restart when closed", async () => {
    const t = await open();
    await t.shell(() => window.__QUENZA_FAKE_SHELL__.offerUpdate("1.2.0", 9));
    await firstCheck(t);
    await t.page.getByTestId("update-dot").waitFor();
    await openUpdate(t);
    assert.deepEqual(await t.lines(body(t)), [
      "Current Version",
      "v1.1.3",
      "New Version",
      "v1.2.0",
      "A new version of Veltrana Quenza is available. We recommend updating to the latest version to ensure you have access to the newest features and bug fixes.",
      "Later",
      "Update Now",
    ]);
    await holdDownload(t);
    await t.dialog.getByRole("button", { name: "Update Now" }).click();
    await t.page.getByRole("alert").filter({ hasText: "Starting update process..." }).waitFor();
    await t.page.getByText("Starting update...", { exact: true }).waitFor();
    await downloadAsked(t);
    assert.equal(await t.shell(() => window.__download.rid), 9);
    const seen = [];
    for (const message of [
      { event: "Started", data: { contentLength: 300 } },
      { event: "Progress", data: { chunkLength: 100 } },
      { event: "Progress", data: { chunkLength: 200 } },
      { event: "Finished" },
    ]) {
      await send(t, message);
      seen.push((await t.lines(body(t)))[0]);
    }
    assert.deepEqual(seen, ["Downloading... 0/300 bytes", "Downloading... 100/300 bytes", "Downloading... 300/300 bytes", "Installing update..."]);
    assert.equal((await t.lines(body(t)))[1], "Please keep the application open until the update is complete.");
    assert.equal(await t.dialog.getByRole("button", { name: "Close modal" }).count(), 0);
    await t.page.mouse.click(5, 5);
    assert.equal(await t.dialog.count(), 1);
    await t.shell(() => window.__download.ok(null));
    await t.page.getByText("Update completed!", { exact: true }).waitFor();
    assert.deepEqual(await t.lines(body(t)), ["Update completed!", "The update will be applied the next time you restart the application.", "Close"]);
    assert.equal(await t.count("plugin:process|restart"), 0);
    await t.dialog.getByRole("button", { name: "Close", exact: true }).click();
    await t.waitCount("plugin:process|restart", 1);
    // Installed only through the signed path: one check per instance, the dialog's second check, one download_and_install.
    const updaterCalls = await t.shell(() => window.__QUENZA_FAKE_SHELL__.calls.map((c) => c.cmd).filter((c) => c.startsWith("plugin:updater")));
    assert.deepEqual(updaterCalls, ["plugin:updater|check", "plugin:updater|check", "plugin:updater|check", "plugin:updater|download_and_install"]);
    assert.deepEqual(t.errors, []);
    await t.page.close();
  });

  it("the dot follows the sidebar's checks without a click: kept through a failed check, gone when nothing is offered", async () => {
    const t = await open();
    const dot = t.page.getByTestId("update-dot");
    await t.shell(() => window.__QUENZA_FAKE_SHELL__.offerUpdate("1.2.0"));
    await firstCheck(t);
    await dot.waitFor();
    await t.shell(() => window.__QUENZA_FAKE_SHELL__.fail("plugin:updater|check", "offline", 2));
    await t.page.clock.fastForward(FOUR_HOURS - 1000);
    await t.waitCount("plugin:updater|check", 4);
    await openUpdate(t);
    await t.page.getByText("Error checking for updates: offline").waitFor();
    assert.equal(await dot.count(), 1);
    await t.dialog.getByRole("button", { name: "Close modal" }).click();
    await t.shell(() => window.__QUENZA_FAKE_SHELL__.offerUpdate(null));
    await t.page.clock.fastForward(FOUR_HOURS);
    await t.waitCount("plugin:updater|check", 6);
    await dot.waitFor({ state: "detached" });
    await t.page.close();
  });

  it("Later closes the dialog and installs nothing", async () => {
    const t = await openWithUpdate();
    await t.dialog.getByRole("button", { name: "Later" }).click();
    assert.equal(await t.dialog.count(), 0);
    assert.equal(await t.count("plugin:updater|download_and_install"), 0);
    await t.page.close();
  });

  it("a download whose signature fails is a failure: its toast and box, the dot kept, and no restart on close", async () => {
    const t = await openWithUpdate();
    await holdDownload(t);
    await t.dialog.getByRole("button", { name: "Update Now" }).click();
    await t.page.getByText("Starting update...", { exact: true }).waitFor();
    await send(t, { event: "Started", data: { contentLength: 10 } });
    await send(t, { event: "Finished" });
    await t.shell(() => window.__download.fail("signature does not verify"));
    await t.page.getByRole("alert").filter({ hasText: "Failed to apply update: signature does not verify" }).waitFor();
    assert.deepEqual(await t.lines(body(t)), ["Error checking for updates: signature does not verify"]);
    assert.equal(await t.page.getByText("You're up to date!").count(), 0);
    assert.equal(await t.page.getByTestId("update-dot").count(), 1);
    await t.dialog.getByRole("button", { name: "Close modal" }).click();
    assert.equal(await t.dialog.count(), 0);
    assert.equal(await t.count("plugin:process|restart"), 0);
    await t.page.close();
  });

  for (const [failure, text, colour] of [
    ["Failed to fetch https://updates.example/artifacts/quenza/release/latest.json", "No update information available at the moment. Please try again later.", "blue"],
    ["certificate verify failed", "Error checking for updates: certificate verify failed", "red"],
    ["", "Error checking for updates: unknown error", "red"],
  ]) {
    it(`a check failing with ${JSON.stringify(failure)} is shown as a failure, never as up to date`, async () => {
      const t = await open();
      await t.shell((f) => window.__QUENZA_FAKE_SHELL__.fail("plugin:updater|check", f), failure);
      await openUpdate(t);
      await t.page.clock.runFor(1000);
      await t.page.getByText(text).waitFor();
      assert.equal(await t.page.getByText("You're up to date!").count(), 0);
      assert.match(await t.dialog.getByRole("status").getAttribute("class"), new RegExp(`bg-${colour}-50`));
      assert.equal(await t.page.getByTestId("update-dot").count(), 0);
      await t.page.close();
    });
  }
});

describe("Settings", () => {
  async function openSettings(t) {
    await t.page.getByRole("button", { name: "Settings" }).click();
    await t.dialog.locator("#modal-title").waitFor();
  }
  const folder = (t) => t.dialog.getByRole("button", { name: "Save recordings to" });
  const saved = async (t) => JSON.parse(await t.shell(() => window.__QUENZA_FAKE_SHELL__.appDataFile("storage.json"))).config.saveToPath;
  const shown = (t) => t.shell(() => window.__QUENZA_STORE__.getState().devicePanel.outputDirectory);

  it("chooses the recordings folder through the native chooser, the last choice within 500 ms winning, also after closing", async () => {
    const t = await open(WITH_HEADSET);
    await attach(t);
    await openSettings(t);
    assert.deepEqual(await t.lines(), [
      "Settings",
      "Close modal",
      "Save recordings to",
      "/r",
      "Verbose Logging",
      "Enable detailed logging to help find issues",
      "TRACE",
      "DEBUG",
      "INFO",
    ]);
    const choose = async (answer) => {
      await t.shell((a) => (window.__QUENZA_FAKE_SHELL__.state.dialogAnswer = a), answer);
      const before = await t.count("plugin:dialog|open");
      await folder(t).click();
      await t.waitCount("plugin:dialog|open", before + 1);
    };
    await choose("/first");
    await t.page.clock.runFor(300);
    await choose("/second");
    await t.page.clock.runFor(499);
    assert.equal(await shown(t), "/r");
    await t.page.clock.runFor(1);
    await t.page.waitForFunction(() => JSON.parse(window.__QUENZA_FAKE_SHELL__.appDataFile("storage.json")).config.saveToPath === "/second");
    assert.equal(await shown(t), "/second");
    assert.deepEqual(await t.shell(() => window.__QUENZA_FAKE_SHELL__.callsOf("plugin:dialog|open").map((c) => c.args)), [
      { options: { directory: true, multiple: false, defaultPath: "/r" } },
      { options: { directory: true, multiple: false, defaultPath: "/r" } },
    ]);
    await choose("/third");
    await t.dialog.getByRole("button", { name: "Close modal" }).click();
    await t.page.clock.runFor(500);
    await t.page.waitForFunction(() => window.__QUENZA_STORE__.getState().devicePanel.outputDirectory === "/third");
    assert.equal(await saved(t), "/third");
    await t.page.close();
  });

  it("a cancelled chooser changes nothing; while recording the folder button does nothing", async () => {
    const t = await open(WITH_HEADSET);
    await attach(t);
    await openSettings(t);
    await folder(t).click();
    await t.waitCount("plugin:dialog|open", 1);
    await t.page.clock.runFor(1000);
    assert.equal(await shown(t), "/r");
    await t.shell(() => window.__QUENZA_STORE__.dispatch({ type: "devicePanel/setActiveRecording", payload: true }));
    // Forced: the button says it is disabled, and the click must still do nothing.
    await folder(t).click({ force: true });
    await t.page.clock.runFor(1000);
    assert.equal(await t.count("plugin:dialog|open"), 1);
    await t.page.close();
  });

  for (const [answer, level] of [
    ["DEBUG", "DEBUG"],
    ["info", "INFO"],
  ]) {
    it(`reads the log level ${JSON.stringify(answer)} at each opening, shows ${level} and writes it back; a choice goes to the logger`, async () => {
      const t = await open(WITH_HEADSET);
      await t.shell((a) => window.__QUENZA_FAKE_SHELL__.handle("get_log_level", () => a), answer);
      await attach(t);
      const select = t.dialog.getByRole("combobox", { name: "Log level" });
      const sent = () => t.shell(() => window.__QUENZA_FAKE_SHELL__.callsOf("set_log_level").map((c) => c.args.level));
      await openSettings(t);
      await t.waitCount("set_log_level", 1);
      assert.equal(await select.inputValue(), level);
      await select.selectOption("TRACE");
      await t.dialog.getByText("Trace mode is for temporary use during debugging").waitFor();
      assert.equal(await t.shell(() => window.__QUENZA_FAKE_SHELL__.state.logLevel), "TRACE");
      assert.equal(await t.dialog.locator("strong").innerText(), "Note:");
      await t.dialog.getByRole("button", { name: "Close modal" }).click();
      await openSettings(t);
      await t.waitCount("set_log_level", 3);
      assert.deepEqual(await sent(), [level, "TRACE", level]);
      await t.page.close();
    });
  }

  it("a refused level keeps the shown one; an unreadable level shows INFO and sends nothing", async () => {
    const t = await open(WITH_HEADSET);
    await attach(t);
    await t.shell(() => window.__QUENZA_FAKE_SHELL__.fail("get_log_level", "Failed to get log level", 1));
    await openSettings(t);
    const select = t.dialog.getByRole("combobox", { name: "Log level" });
    await t.waitCount("get_log_level", 1);
    assert.equal(await select.inputValue(), "INFO");
    assert.equal(await t.count("set_log_level"), 0);
    await t.shell(() => window.__QUENZA_FAKE_SHELL__.fail("set_log_level", "Failed to set log level", 1));
    await select.selectOption("DEBUG");
    await t.waitCount("set_log_level", 1);
    assert.equal(await select.inputValue(), "INFO");
    await t.page.close();
  });
});

describe("About", () => {
  const WELCOME = [
    "Welcome to Veltrana Quenza",
    "Veltrana Quenza is a powerful platform for recording and analyzing brain-computer interface (BCI) data. This application allows you to connect and manage your BCI devices, record, and analyze the data.",
    "Getting Started",
  ];
  const HELP = [
    "Need Help?",
    "If you need assistance or have questions about using Veltrana, please refer to our documentation or contact our support team.",
  ];
  const steps = (flag) => [
    "Select a device from your paired Bluetooth devices",
    ...(flag ? ["Choose the appropriate protocol (Tolvar or KR28)"] : []),
    "Configure your recording settings",
    "Start recording your BCI data",
  ];

  for (const [flag, versionFails] of [
    [false, false],
    [true, true],
  ]) {
    it(`${versionFails ? "without" : "with"} a version, flag ${flag}: title and texts`, async () => {
      const t = await open({}, { flag, fail: versionFails ? { get_version: "no shell" } : {} });
      await t.page.getByRole("button", { name: "About" }).click();
      await t.page.getByText("Welcome to Veltrana Quenza").waitFor();
      const title = versionFails ? "About Veltrana Quenza" : "About Veltrana Quenza v1.1.3";
      assert.equal(await t.dialog.locator("#modal-title").innerText(), title);
      assert.deepEqual(await t.lines(), [title, "Close modal", ...WELCOME, ...steps(flag), ...HELP]);
      // The numbers come from the list itself, so they follow the items shown.
      assert.equal(await t.dialog.locator("ol > li").count(), steps(flag).length);
      const images = await t.dialog.locator("img").evaluateAll((els) => els.map((e) => [e.getAttribute("src"), e.alt, e.getBoundingClientRect().height]));
      assert.deepEqual(images, [
        ["/assets/brand-logo-BUM7Z-Lf.svg", "Veltrana Logo", 64],
        ["/assets/veltrana-icon-BTAjpiyN.png", "Veltrana Watermark", 64],
      ]);
      await t.page.close();
    });
  }
});
