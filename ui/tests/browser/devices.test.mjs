// The device list, its dialogs, the sidebar and the permission gate, in the built page.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { distDir, pauseClockAt, requireBuild, startHarness } from "./harness.mjs";
import { savedKR28 } from "../kr28Records.mjs";

const T0 = new Date("2026-03-01T10:00:00Z");
const RESULTS = join(distDir, "..", "test-results");

const listed = (id, name, os_status = "Connected", protocol = "ProtocolKR28") => ({
  id,
  name,
  status: "disconnected",
  protocol,
  connection_state: "disconnected",
  os_status,
});

const saved = (id, name, members = {}) =>
  savedKR28({ id, name, osStatus: "Not Connected", connectionState: "disconnected", enableInterpolation: true, ...members });

const storage = (devices, config = {}) =>
  JSON.stringify({ config: { saveToPath: "/r", lastSelectedDevice: null, lastSelectedProtocol: null, ...config }, devices }, null, 2);

let harness;
before(async () => {
  requireBuild();
  harness = await startHarness();
});
after(async () => {
  await harness?.close();
});

/** A page with a fake clock; `flag` sets the stored feature flag "tolvar" before load. */
async function open(options = {}, { flag = false, permission } = {}) {
  const { page, errors } = await harness.openPage(options, "", async (p) => {
    await pauseClockAt(p, T0);
    await p.addInitScript(
      ({ flag, permission }) => {
        localStorage.setItem("veltrana_feature_flags", JSON.stringify({ tolvar: flag }));
        if (permission) window.__QUENZA_FAKE_SHELL__.state.bluetoothPermission = permission;
      },
      { flag, permission },
    );
  });
  const shell = (fn, arg) => page.evaluate(fn, arg);
  const state = () => page.evaluate(() => window.__QUENZA_STORE__.getState());
  const own = async () => (await shell(() => window.__QUENZA_FAKE_SHELL__.calls.map((c) => c.cmd))).filter((c) => !c.startsWith("plugin:"));
  const file = async () => JSON.parse(await shell(() => window.__QUENZA_FAKE_SHELL__.appDataFile("storage.json")));
  const count = async (cmd) => (await own()).filter((c) => c === cmd).length;
  return { page, errors, shell, state, own, file, count };
}

const cardOf = (page, id) => page.locator(`[data-testid="device-card"][data-device-id="${id}"]`);

/** The raw data screen's attach completed as the library would: the next device list reports "connected". */
async function finishAttach(t, id) {
  await t.page.waitForFunction(() => window.__QUENZA_FAKE_SHELL__.callsOf("connect_device").length === 1);
  await t.shell((id) => (window.__QUENZA_FAKE_SHELL__.state.devices.find((d) => d.id === id).status = "connected"), id);
  await t.page.clock.runFor(5000);
  await t.page.waitForFunction((id) => window.__QUENZA_STORE__.getState().devicePanel.selectedDevice?.status === "connected", id);
}

describe("start-up and frame", () => {
  it("runs the loads, default selection and protocol, then names the window", async () => {
    const devices = [saved("AA", "KR28-A"), saved("BB", "KR28-B")];
    const t = await open({
      devices: [listed("AA", "KR28-A")],
      appDataFiles: { "storage.json": storage(devices, { lastSelectedDevice: "BB", lastSelectedProtocol: "ProtocolKR28" }) },
    });
    await t.page.waitForFunction(() => window.__QUENZA_FAKE_SHELL__.callsOf("set_window_title_with_version").length === 1);
    // The About dialog asks the version once at mount; the update checks wait for the clock.
    const own = (await t.own()).filter((c) => c !== "get_bluetooth_permission_status" && c !== "get_version");
    assert.deepEqual(own, ["get_devices", "get_devices", "set_device_protocol", "set_window_title_with_version"]);
    assert.equal(await t.count("get_version"), 1);
    assert.deepEqual(await t.shell(() => window.__QUENZA_FAKE_SHELL__.callsOf("set_device_protocol")[0].args), { deviceId: "BB", protocol: "ProtocolKR28" });
    assert.equal(await t.shell(() => window.__QUENZA_FAKE_SHELL__.state.windowTitle), "Quenza v1.1.3");
    assert.equal((await t.state()).devicePanel.selectedDevice.id, "BB");
    assert.equal(await t.shell(() => window.__QUENZA_FAKE_SHELL__.listenerCount("notifications")), 1);
    assert.deepEqual(t.errors, []);
    await t.page.close();
  });

  it("a failing window title leaves the page usable", async () => {
    const t = await open({ devices: [listed("AA", "KR28-A")] });
    await t.page.close();
    const u = await harness.openPage({ devices: [listed("AA", "KR28-A")] }, "", async (p) => {
      await p.addInitScript(() => window.__QUENZA_FAKE_SHELL__.fail("set_window_title_with_version", "no window"));
    });
    await u.page.getByText("Add New Device").waitFor();
    assert.deepEqual(u.errors, []);
    await u.page.close();
  });

  it("polls every 5 s, not while data streams, and at once when streaming ends", async () => {
    const t = await open({ devices: [listed("AA", "KR28-A")] });
    await t.page.waitForFunction(() => window.__QUENZA_FAKE_SHELL__.callsOf("set_window_title_with_version").length === 1);
    assert.equal(await t.count("get_devices"), 2);
    await t.page.clock.runFor(5000);
    assert.equal(await t.count("get_devices"), 3);
    await t.page.clock.runFor(10000);
    assert.equal(await t.count("get_devices"), 5);
    await t.shell(() => window.__QUENZA_STORE__.dispatch({ type: "devicePanel/updateConnectionData", payload: { counter: 1 } }));
    await t.page.clock.runFor(15000);
    assert.equal(await t.count("get_devices"), 5);
    await t.shell(() => window.__QUENZA_STORE__.dispatch({ type: "devicePanel/updateConnectionData", payload: null }));
    await t.page.waitForFunction(() => window.__QUENZA_FAKE_SHELL__.callsOf("get_devices").length === 6);
    await t.page.clock.runFor(5000);
    assert.equal(await t.count("get_devices"), 7);
    await t.page.close();
  });

  it("Ctrl+Shift+Alt+D flips the developer flag; other chords do nothing", async () => {
    const t = await open();
    await t.page.getByText("Add New Device").waitFor();
    const flag = async () => (await t.state()).devicePanel.showDiagnostics;
    for (const [keys, expected] of [
      ["Control+Shift+Alt+D", true],
      ["Control+Shift+D", true],
      ["Control+Alt+D", true],
      ["Shift+Alt+D", true],
      ["Control+Shift+Alt+E", true],
      ["Control+Shift+Alt+D", false],
    ]) {
      await t.page.keyboard.press(keys);
      assert.equal(await flag(), expected, keys);
    }
    await t.page.close();
  });

  it("toasts stack oldest first and leave 4.3 s after they came; the close button takes 0.3 s", async () => {
    const t = await open();
    await t.page.getByText("Add New Device").waitFor();
    await t.shell(() => {
      const s = window.__QUENZA_STORE__;
      s.dispatch({ type: "toasts/addToast", payload: { id: "a", type: "info", message: "first" } });
      s.dispatch({ type: "toasts/addToast", payload: { id: "b", type: "danger", message: "second" } });
    });
    const alerts = t.page.getByRole("alert");
    assert.deepEqual(await alerts.allInnerTexts(), ["first\nClose", "second\nClose"]);
    assert.match(await alerts.first().getAttribute("class"), /bg-blue-100/);
    await alerts.nth(1).getByRole("button").click();
    await t.page.clock.runFor(299);
    assert.equal(await alerts.count(), 2);
    await t.page.clock.runFor(2);
    assert.equal(await alerts.count(), 1);
    await t.page.clock.runFor(4000);
    assert.equal(await alerts.count(), 0);
    assert.deepEqual((await t.state()).toasts, []);
    await t.page.close();
  });
});

describe("device list", () => {
  const four = {
    devices: [listed("A1", "Zeta"), listed("A3", "beta"), listed("A4", "Alpha"), listed("NEW", "Fresh")],
    appDataFiles: {
      "storage.json": storage([
        saved("A2", "Alpha"),
        saved("A1", "Zeta"),
        saved("A3", "beta"),
        saved("A4", "Alpha"),
        saved("T1", "Tol", { protocol: "ProtocolTolvar" }),
        saved("U1", "Mystery", { protocol: "" }),
      ]),
    },
  };

  it("orders cards connected first by name, ends with the add tile; screenshots", async () => {
    const t = await open(four);
    await t.page.waitForFunction(() => window.__QUENZA_STORE__.getState().devicePanel.savedDevices.some((d) => d.osStatus === "Connected"));
    const ids = await t.page.locator('[data-testid="device-card"]').evaluateAll((els) => els.map((e) => e.dataset.deviceId));
    assert.deepEqual(ids, ["A4", "A3", "A1", "A2", "U1", "T1"]);
    const last = await t.page.locator("main .grid > *").last().getAttribute("data-testid");
    assert.equal(last, "add-device-tile");
    for (const [width, height] of [[800, 600], [1280, 800]]) {
      await t.page.setViewportSize({ width, height });
      await t.page.screenshot({ path: join(RESULTS, `device-list-${width}x${height}.png`) });
    }
    await t.page.close();
  });

  it("draws the placeholder picture in the page and asks nothing of outside hosts", async () => {
    const outside = [];
    const t = await harness.openPage(four, "", async (p) => {
      p.on("request", (r) => {
        if (!new URL(r.url()).hostname.startsWith("127.")) outside.push(r.url());
      });
    });
    const card = cardOf(t.page, "U1");
    await card.waitFor();
    assert.equal(await card.getByTestId("placeholder-picture").getAttribute("aria-label"), "Mystery");
    assert.match(await card.innerText(), /Protocol: Not Set/);
    assert.deepEqual(outside, []);
    await t.page.close();
  });

  // canAttach as the page shows it: flag × protocol × OS status.
  for (const [flag, id, protocol, os, layer, enabled] of [
    [false, "K1", "ProtocolKR28", "Connected", true, true],
    [false, "K2", "ProtocolKR28", "Not Connected", false, false],
    [false, "T1", "ProtocolTolvar", "Connected", true, false],
    [false, "T2", "ProtocolTolvar", "Not Connected", false, false],
    [true, "P1", "ProtocolPEXA", "Not Connected", true, true],
    [true, "T3", "ProtocolTolvar", "Not Connected", true, true],
    [true, "K3", "ProtocolKR28", "Not Connected", false, false],
    [true, "K4", "ProtocolKR28", "Connected", true, true],
  ]) {
    it(`flag ${flag ? "on" : "off"}, ${protocol}, ${os}: layer ${layer}, buttons ${enabled ? "enabled" : "disabled"}`, async () => {
      const devices = os === "Connected" ? [listed(id, "Dev", "Connected", protocol)] : [];
      const t = await open({ devices, appDataFiles: { "storage.json": storage([saved(id, "Dev", { protocol })]) } }, { flag });
      const card = cardOf(t.page, id);
      await card.waitFor();
      await t.page.waitForFunction(() => window.__QUENZA_FAKE_SHELL__.callsOf("set_window_title_with_version").length === 1);
      await card.hover();
      const layerCount = await card.getByTestId("attach-layer").count();
      assert.equal(layerCount > 0, layer);
      assert.equal(await card.getAttribute("class").then((c) => c.includes("cursor-not-allowed")), !layer);
      assert.equal(await card.getByTestId("card-veil").count(), protocol === "ProtocolKR28" && os !== "Connected" ? 1 : 0);
      if (layer) {
        assert.equal(await card.getByRole("button", { name: "Raw Mode" }).isEnabled(), enabled);
        assert.equal(await card.getByRole("button", { name: "Metric Mode" }).count(), protocol === "ProtocolKR28" ? 1 : 0);
      }
      await t.page.close();
    });
  }

  it("turning the flag on while the list shows changes the cards at once", async () => {
    const t = await open({ appDataFiles: { "storage.json": storage([saved("P1", "Pexa", { protocol: "ProtocolPEXA" })]) } });
    const card = cardOf(t.page, "P1");
    await card.waitFor();
    assert.equal(await card.getByTestId("attach-layer").count(), 0);
    await t.shell(() => window.setFeatureFlag("tolvar", true));
    await card.hover();
    assert.equal(await card.getByRole("button", { name: "Raw Mode" }).isEnabled(), true);
    await t.page.close();
  });

  it("Raw Mode: configures, selects and shows the raw data layout", async () => {
    const t = await open({ devices: [listed("K1", "KR28-A")], appDataFiles: { "storage.json": storage([saved("K1", "KR28-A")]) } });
    await t.page.waitForFunction(() => window.__QUENZA_STORE__.getState().devicePanel.savedDevices[0]?.osStatus === "Connected");
    await t.shell(() => {
      let release;
      window.__hold = new Promise((r) => (release = r));
      window.__release = release;
      window.__QUENZA_FAKE_SHELL__.handle("set_device_protocol", () => window.__hold.then(() => true));
    });
    const card = cardOf(t.page, "K1");
    await card.hover();
    await card.getByRole("button", { name: "Raw Mode" }).click();
    assert.equal(await card.getByRole("button", { name: "Attaching..." }).isDisabled(), true);
    assert.equal(await card.getByRole("button", { name: "Metric Mode" }).isDisabled(), true);
    await t.shell(() => window.__release());
    await t.page.getByTestId("raw-data-screen").waitFor();
    const s = (await t.state()).devicePanel;
    assert.equal(s.deviceToLink.id, "K1");
    assert.equal(s.deviceMode, "raw");
    assert.equal(s.selectedProtocol, "ProtocolKR28");
    assert.equal((await t.file()).config.lastSelectedDevice, "K1");
    await t.page.close();
  });

  it("Metric Mode shows the metric screen; a refused protocol toasts and stays", async () => {
    const t = await open({ devices: [listed("K1", "KR28-A")], appDataFiles: { "storage.json": storage([saved("K1", "KR28-A")]) } });
    await t.page.waitForFunction(() => window.__QUENZA_STORE__.getState().devicePanel.savedDevices[0]?.osStatus === "Connected");
    await t.shell(() => window.__QUENZA_FAKE_SHELL__.handle("set_device_protocol", () => false));
    const card = cardOf(t.page, "K1");
    await card.hover();
    await card.getByRole("button", { name: "Metric Mode" }).click();
    await t.page.getByText("Failed to link device: Failed to set protocol").waitFor();
    assert.equal((await t.state()).devicePanel.deviceToLink, null);
    await t.shell(() => {
      window.__QUENZA_FAKE_SHELL__.handle("set_device_protocol", () => true);
      // The device and its mode are set in one render: the raw layout never shows in between.
      window.__rawSeen = false;
      new MutationObserver(() => {
        if (document.querySelector('[data-testid="raw-data-screen"]')) window.__rawSeen = true;
      }).observe(document.body, { childList: true, subtree: true });
    });
    await card.hover();
    await card.getByRole("button", { name: "Metric Mode" }).click();
    await t.page.getByTestId("metric-screen").waitFor();
    assert.equal((await t.state()).devicePanel.deviceMode, "metric");
    assert.equal(await t.page.evaluate(() => window.__rawSeen), false);
    await t.page.close();
  });

  it("removes a device with a toast; copies the address", async () => {
    const t = await open({ appDataFiles: { "storage.json": storage([saved("K1", "KR28-A"), saved("K2", "KR28-B")]) } });
    await t.page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: harness.url });
    const card = cardOf(t.page, "K1");
    await card.getByRole("button", { name: "K1" }).click();
    await t.page.getByText("MAC address copied to clipboard").waitFor();
    assert.equal(await t.page.evaluate(() => navigator.clipboard.readText()), "K1");
    await card.getByRole("button", { name: "Remove device" }).click();
    await t.page.getByText("Successfully removed device: KR28-A").waitFor();
    assert.equal(await card.count(), 0);
    assert.deepEqual((await t.file()).devices.map((d) => d.id), ["K2"]);
    await t.page.close();
  });

  it("the add tile is disabled with its tooltip when nothing is left to add", async () => {
    const t = await open({ devices: [listed("K1", "KR28-A")], appDataFiles: { "storage.json": storage([saved("K1", "KR28-A")]) } });
    const tile = t.page.getByTestId("add-device-tile");
    await t.page.waitForFunction(() => window.__QUENZA_STORE__.getState().devicePanel.availableDevices.length === 1);
    await tile.hover();
    assert.equal(await t.page.getByRole("tooltip").innerText(), "All available devices have already been added");
    await tile.click({ force: true });
    assert.equal(await t.page.getByRole("dialog").count(), 0);
    await t.page.close();
  });
});

describe("tooltips", () => {
  it("the add tile's tooltip never takes the pointer: the card it covers gets it and shows its modes", async () => {
    const ids = ["K1", "K2", "K3"];
    const t = await open({
      devices: ids.map((id) => listed(id, `KR28-${id}`)),
      appDataFiles: { "storage.json": storage(ids.map((id) => saved(id, `KR28-${id}`))) },
    });
    await t.page.setViewportSize({ width: 1280, height: 800 });
    await t.page.waitForFunction(() => window.__QUENZA_STORE__.getState().devicePanel.availableDevices.length === 3);
    const tile = await t.page.getByTestId("add-device-tile").boundingBox();
    await t.page.mouse.move(tile.x + tile.width / 2, tile.y + tile.height / 2);
    const tip = t.page.getByRole("tooltip");
    await tip.waitFor();
    const bubble = await tip.boundingBox();
    const inside = (box, x, y) => x >= box.x && x <= box.x + box.width && y >= box.y && y <= box.y + box.height;
    // The bubble stands over a neighbouring card's centre, where the pointer goes next.
    let covered;
    for (const id of ids) {
      const box = await cardOf(t.page, id).boundingBox();
      if (inside(bubble, box.x + box.width / 2, box.y + box.height / 2)) covered = { id, box };
    }
    assert.ok(covered, `the bubble ${JSON.stringify(bubble)} covers no card's centre at 1280x800`);
    const centre = { x: covered.box.x + covered.box.width / 2, y: covered.box.y + covered.box.height / 2 };
    // One move, as a quick hand makes it: no event in the gap between the two.
    await t.page.mouse.move(centre.x, centre.y);
    const card = cardOf(t.page, covered.id);
    assert.equal(await tip.count(), 0, "the tooltip stays over the card the pointer moved to");
    assert.equal(await card.evaluate((e) => e.matches(":hover")), true);
    assert.equal(
      await card.evaluate((e, { x, y }) => e.contains(document.elementFromPoint(x, y)), centre),
      true,
      "the card's centre is not the card's",
    );
    await card.getByRole("button", { name: "Raw Mode" }).click();
    await t.page.waitForFunction(() => window.__QUENZA_FAKE_SHELL__.callsOf("connect_device").length === 1);
    assert.deepEqual(t.errors, []);
    await t.page.close();
  });
});

describe("Add/Update and Detach dialogs", () => {
  it("adds a listed device with its options", async () => {
    const t = await open({ devices: [listed("NEW", "KR28-N")] });
    await t.page.waitForFunction(() => window.__QUENZA_STORE__.getState().devicePanel.availableDevices.length === 1);
    await t.page.getByTestId("add-device-tile").click();
    const dialog = t.page.getByRole("dialog");
    assert.equal(await dialog.getByRole("heading").innerText(), "Add New Device");
    assert.equal(await dialog.getByRole("button", { name: "Add Device" }).isDisabled(), true);
    await dialog.getByRole("button", { name: "Select Device" }).click();
    await dialog.getByText("KR28-N (NEW)").click();
    assert.equal(await dialog.locator("#lslStreamName").inputValue(), "KR28-N Veltrana Stream");
    await dialog.getByText("Log packet loss summary per recording to log file").click();
    await dialog.getByRole("button", { name: "Add Device" }).click();
    await t.page.getByText("Successfully added device: KR28-N").waitFor();
    const [device] = (await t.file()).devices;
    assert.deepEqual(
      { ...device, lastConnected: typeof device.lastConnected },
      {
        id: "NEW",
        name: "KR28-N",
        status: "disconnected",
        protocol: "ProtocolKR28",
        osStatus: "Connected",
        connectionState: "disconnected",
        enableLsl: true,
        enableInterpolation: true,
        enableDcOffset: false,
        savePacketLossForAttachment: false,
        savePacketLossPerRecording: true,
        lslStreamName: "KR28-N Veltrana Stream",
        lastConnected: "string",
      },
    );
    assert.equal(await t.page.getByRole("dialog").count(), 0);
    await t.page.close();
  });

  it("with the flag off, updating a Tolvar device keeps its protocol; LSL off saves an empty name", async () => {
    const t = await open({
      devices: [listed("NEW", "N")],
      appDataFiles: { "storage.json": storage([saved("T1", "Tol", { protocol: "ProtocolTolvar", lslStreamName: "mine" }), saved("K1", "KR")]) },
    });
    const card = cardOf(t.page, "T1");
    await card.getByRole("button", { name: "Edit device" }).click();
    const dialog = t.page.getByRole("dialog");
    assert.equal(await dialog.getByRole("heading").innerText(), "Update Device");
    assert.equal(await dialog.getByText("Protocol", { exact: true }).count(), 0);
    assert.equal(await dialog.locator("#lslStreamName").inputValue(), "mine");
    await dialog.getByText("LSL Streaming").click();
    await dialog.getByRole("button", { name: "Update Device" }).click();
    await t.page.getByText("Successfully updated device: Tol").waitFor();
    const devices = (await t.file()).devices;
    assert.deepEqual(devices.map((d) => [d.id, d.protocol, d.enableLsl, d.lslStreamName]), [["K1", "ProtocolKR28", true, ""], ["T1", "ProtocolTolvar", false, ""]]);
    assert.equal((await t.state()).devicePanel.enableLsl, false);
    await t.page.getByTestId("add-device-tile").click();
    assert.equal(await t.page.getByRole("dialog").getByRole("heading").innerText(), "Add New Device");
    await t.page.close();
  });

  it("an update whose save fails tells the user, stays open and keeps the saved device", async () => {
    const t = await open({ appDataFiles: { "storage.json": storage([saved("K1", "KR", { lslStreamName: "mine" })]) } });
    await cardOf(t.page, "K1").getByRole("button", { name: "Edit device" }).click();
    const before = await t.shell(() => window.__QUENZA_FAKE_SHELL__.appDataFile("storage.json"));
    await t.shell(() => window.__QUENZA_FAKE_SHELL__.fail("plugin:fs|write_text_file", "disk full", 1));
    await t.page.getByRole("dialog").getByRole("button", { name: "Update Device" }).click();
    await t.page.getByText("Failed to update device: disk full").waitFor();
    assert.equal(await t.page.getByRole("dialog").count(), 1);
    assert.equal(await t.shell(() => window.__QUENZA_FAKE_SHELL__.appDataFile("storage.json")), before);
    assert.deepEqual((await t.state()).devicePanel.savedDevices.map((d) => d.id), ["K1"]);
    await t.page.close();
  });

  it("Ctrl+Shift+Alt+I shows the Protocol dropdown while the dialog is open, and only then", async () => {
    const t = await open({ devices: [listed("NEW", "N")] });
    await t.page.getByText("Add New Device").waitFor();
    await t.page.keyboard.press("Control+Shift+Alt+I");
    assert.equal(await t.page.evaluate(() => localStorage.getItem("veltrana_feature_flags")), '{"tolvar":false}');
    await t.page.waitForFunction(() => window.__QUENZA_STORE__.getState().devicePanel.availableDevices.length === 1);
    // The dialog's script arrives after the click, as on a busy machine.
    await t.page.route("**/AddDeviceModal-*.js", async (route) => {
      await new Promise((resolve) => setTimeout(resolve, 300));
      await route.continue();
    });
    await t.page.getByTestId("add-device-tile").click();
    const dialog = t.page.getByRole("dialog");
    await dialog.getByRole("button", { name: "Select Device" }).waitFor();
    await t.page.keyboard.press("Control+Shift+Alt+I");
    await dialog.getByRole("button", { name: "Tolvar Protocol" }).waitFor();
    assert.equal(await dialog.getByRole("checkbox").first().isDisabled(), true);
    assert.equal(await t.page.evaluate(() => localStorage.getItem("veltrana_feature_flags")), '{"tolvar":true}');
    await t.page.keyboard.press("Control+Shift+Alt+I");
    assert.equal(await dialog.getByRole("button", { name: "Tolvar Protocol" }).count(), 0);
    await t.page.close();
  });

  it("with the flag on, a new device starts as Tolvar with interpolation locked on; KR28 Protocol unlocks it", async () => {
    const t = await open({ devices: [listed("NEW", "N", "Connected", "ProtocolTolvar")] }, { flag: true });
    await t.page.waitForFunction(() => window.__QUENZA_STORE__.getState().devicePanel.availableDevices.length === 1);
    await t.page.getByTestId("add-device-tile").click();
    const dialog = t.page.getByRole("dialog");
    await dialog.getByRole("button", { name: "Select Device" }).click();
    await dialog.getByText("N (NEW)").click();
    const interpolation = dialog.getByRole("checkbox", { name: "Packet interpolation" });
    assert.deepEqual([await interpolation.isDisabled(), await interpolation.isChecked()], [true, true]);
    await dialog.getByRole("button", { name: "Tolvar Protocol" }).click();
    await dialog.getByText("KR28 Protocol").click();
    assert.deepEqual([await interpolation.isDisabled(), await interpolation.isChecked()], [false, true]);
    await dialog.getByText("Packet interpolation").click();
    await dialog.getByRole("button", { name: "Add Device" }).click();
    await t.page.getByText("Successfully added device: N").waitFor();
    const [device] = (await t.file()).devices;
    assert.deepEqual([device.protocol, device.enableInterpolation], ["ProtocolKR28", false]);
    await t.page.close();
  });

  async function attached(t, id) {
    await t.page.waitForFunction((id) => window.__QUENZA_STORE__.getState().devicePanel.savedDevices.find((d) => d.id === id)?.osStatus === "Connected", id);
    const card = cardOf(t.page, id);
    await card.hover();
    await card.getByRole("button", { name: "Raw Mode" }).click();
    await t.page.getByTestId("raw-data-screen").waitFor();
    await finishAttach(t, id);
  }

  it("detaches after confirmation and returns to the list", async () => {
    const t = await open({ devices: [listed("K1", "KR28-A")], appDataFiles: { "storage.json": storage([saved("K1", "KR28-A")]) } });
    await attached(t, "K1");
    await t.shell(() => window.__QUENZA_STORE__.dispatch({ type: "devicePanel/setActiveRecording", payload: true }));
    await t.page.getByRole("link", { name: "Devices" }).click();
    const dialog = t.page.getByRole("dialog");
    assert.match(await dialog.innerText(), /Recording in progress/);
    assert.match(await dialog.innerText(), /You are about to detach KR28-A\. This will stop any active recording and break the connection with the device\./);
    await dialog.getByRole("button", { name: "Detach Device" }).click();
    await t.page.getByText("Add New Device").waitFor();
    assert.deepEqual(await t.shell(() => window.__QUENZA_FAKE_SHELL__.callsOf("disconnect_device").map((c) => c.args)), [{ deviceId: "K1" }]);
    const s = (await t.state()).devicePanel;
    assert.equal(s.deviceToLink, null);
    assert.equal(s.activeRecording, false);
    assert.equal(s.selectedDevice.id, undefined);
    await t.page.close();
  });

  it("a refused detach tells the user and stays on the device screen", async () => {
    const t = await open({ devices: [listed("K1", "KR28-A")], appDataFiles: { "storage.json": storage([saved("K1", "KR28-A")]) } });
    await attached(t, "K1");
    await t.shell(() => window.__QUENZA_FAKE_SHELL__.fail("disconnect_device", "device busy"));
    await t.page.getByRole("link", { name: "Devices" }).click();
    await t.page.getByRole("dialog").getByRole("button", { name: "Detach Device" }).click();
    await t.page.getByText("Failed to detach device. Please try again.").waitFor();
    assert.equal(await t.page.getByTestId("raw-data-screen").count(), 1);
    assert.equal((await t.state()).devicePanel.deviceToLink.id, "K1");
    await t.page.close();
  });
});

describe("sidebar", () => {
  it("shows its three devices-button states and the settings button only with a device", async () => {
    const t = await open({ devices: [listed("K1", "KR28-A")], appDataFiles: { "storage.json": storage([saved("K1", "KR28-A")]) } });
    const tooltipOf = async (locator) => {
      await locator.hover();
      return t.page.getByRole("tooltip").innerText();
    };
    assert.equal(await tooltipOf(t.page.getByRole("button", { name: "Devices" })), "View all devices");
    assert.equal(await t.page.getByRole("button", { name: "Settings" }).count(), 0);
    await t.page.waitForFunction(() => window.__QUENZA_STORE__.getState().devicePanel.savedDevices[0]?.osStatus === "Connected");
    const card = cardOf(t.page, "K1");
    await card.hover();
    await card.getByRole("button", { name: "Raw Mode" }).click();
    await t.page.getByTestId("raw-data-screen").waitFor();
    await finishAttach(t, "K1");
    const link = t.page.getByRole("link", { name: "Devices" });
    assert.equal(await tooltipOf(link), "Detach current device and return to device list");
    await t.shell(() => window.__QUENZA_STORE__.dispatch({ type: "devicePanel/updateDeviceStatus", payload: { deviceId: "K1", status: "connecting" }, meta: { now: 0 } }));
    assert.equal(await tooltipOf(link), "Cannot View Devices while attachment process is in progress");
    await link.click();
    assert.equal(await t.page.getByRole("dialog").count(), 0);
    assert.equal(t.page.url(), harness.url);
    await t.page.getByRole("button", { name: "Settings" }).click();
    assert.equal(await t.page.getByRole("dialog").locator("#modal-title").innerText(), "Settings");
    await t.page.close();
  });
});

describe("Bluetooth permission gate", () => {
  for (const [status, dialog, requests] of [
    ["granted", false, 0],
    ["denied", true, 0],
    ["restricted", false, 0],
    ["unknown", false, 0],
  ]) {
    it(`"${status}": dialog ${dialog}, ${requests} requests, polling ends at the first tick`, async () => {
      const t = await open({}, { permission: status });
      await t.page.getByText("Add New Device").waitFor();
      await t.page.clock.runFor(1000);
      await t.page.clock.runFor(3000);
      assert.equal(await t.count("get_bluetooth_permission_status"), 2);
      assert.equal(await t.count("request_bluetooth_permission"), requests);
      assert.equal(await t.page.getByText("Bluetooth Permission Required").count(), dialog ? 1 : 0);
      await t.page.close();
    });
  }

  it("undecided: one request, polling until denied, then a dialog that cannot be closed", async () => {
    const t = await open({}, { permission: "not_determined" });
    await t.page.getByText("Add New Device").waitFor();
    await t.page.clock.runFor(3000);
    assert.equal(await t.count("request_bluetooth_permission"), 1);
    assert.equal(await t.count("get_bluetooth_permission_status"), 5);
    await t.shell(() => (window.__QUENZA_FAKE_SHELL__.state.bluetoothPermission = "denied"));
    await t.page.clock.runFor(1000);
    const title = t.page.getByText("Bluetooth Permission Required");
    await title.waitFor();
    await t.page.clock.runFor(5000);
    assert.equal(await t.count("get_bluetooth_permission_status"), 6);
    await t.page.mouse.click(5, 5);
    await t.page.keyboard.press("Escape");
    await t.page.getByRole("button", { name: "Open Bluetooth Settings" }).click();
    assert.equal(await t.count("open_bluetooth_settings"), 1);
    assert.equal(await title.count(), 1);
    await t.page.close();
  });
});
