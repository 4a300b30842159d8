// Layout at four window sizes: the quality rings, toasts over the recording control, tooltips,
// tile labels and dialog widths, with screenshots of every screen and dialog for review.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { distDir, pauseClockAt, useHarness } from "./harness.mjs";
import { attachedMetricScreen } from "./metricScreenKit.mjs";
import { MODELS, T0, openDeviceList, streamingScreen } from "./rawDataKit.mjs";

const ref = useHarness();
const SIZES = [
  [800, 600],
  [1024, 768],
  [1280, 800],
  [1440, 900],
];
const RESULTS = join(distDir, "..", "test-results", "layout");
mkdirSync(RESULTS, { recursive: true });
// Finite animations (toasts sliding in) are run to their end first.
const shot = (page, name) => page.screenshot({ path: join(RESULTS, `${name}.png`), animations: "disabled" });

const QUALITY = Object.fromEntries(["ref", "drl", ...Array.from({ length: 12 }, (_, i) => `ch${i + 1}`)].map((k, i) => [`${k}Quality`, ["best", "good", "acceptable", "bad"][i % 4]]));

/**
 * `read()` again every 50 ms until `ok` holds of its value or 2 s have passed; the last value.
 * Resizes, observers and renders run on the page's own frames, which the fake clock does not hold.
 */
async function until(read, ok) {
  const deadline = Date.now() + 2000;
  let value = await read();
  while (!ok(value) && Date.now() < deadline) {
    await new Promise((r) => setTimeout(r, 50));
    value = await read();
  }
  return value;
}

const resize = (page, [width, height]) => page.setViewportSize({ width, height });

/** What the checks measure, in window pixels. */
function measure() {
  const box = (e) => {
    const r = e.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
  };
  const union = (boxes) => ({
    left: Math.min(...boxes.map((b) => b.left)),
    top: Math.min(...boxes.map((b) => b.top)),
    right: Math.max(...boxes.map((b) => b.right)),
    bottom: Math.max(...boxes.map((b) => b.bottom)),
  });
  const card = document.querySelector('[data-card="Data quality"]');
  const legend = document.querySelector("[data-legend]");
  const control = document.querySelector('[data-testid="recording-control"]');
  return {
    room: { width: document.documentElement.clientWidth, height: document.documentElement.clientHeight },
    card: card && box(card),
    // Everything a ring draws, pills and band included.
    rings: [...document.querySelectorAll("[data-ring]")].map((ring) => union([...ring.querySelectorAll("*")].map(box).filter((b) => b.width > 0))),
    legend: legend && box(legend),
    badges: [...document.querySelectorAll("[data-badge]")].map((b) => ({ ...box(b), lineHeight: parseFloat(getComputedStyle(b).lineHeight) })),
    control: control && box(control),
    toasts: [...document.querySelectorAll('[data-testid="toasts"] [role="alert"]')].map(box),
    labels: [...document.querySelectorAll("[data-tile] > div:first-child > span")].filter((e) => e.offsetParent).map((e) => ({ text: e.textContent, cut: e.scrollWidth > e.clientWidth + 0.5, tileCut: e.closest("[data-tile]").scrollWidth > e.closest("[data-tile]").clientWidth + 0.5 })),
  };
}

const meets = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
const inside = (a, b) => a.left >= b.left - 0.5 && a.right <= b.right + 0.5 && a.top >= b.top - 0.5 && a.bottom <= b.bottom + 0.5;

function assertRingsClear(m, label) {
  assert.equal(m.rings.length, 2, label);
  assert.ok(!meets(m.rings[0], m.rings[1]), `${label}: the rings meet ${JSON.stringify(m.rings)}`);
  for (const thing of [...m.rings, ...m.badges]) assert.ok(inside(thing, m.card), `${label}: ${JSON.stringify(thing)} leaves the card ${JSON.stringify(m.card)}`);
  assert.ok(!meets(m.badges[0], m.badges[1]), `${label}: the badges meet`);
  // "General quality: …" on one line: the pill is one line plus its padding high.
  for (const badge of m.badges) assert.ok(badge.height < 2 * badge.lineHeight, `${label}: a badge wraps (${badge.height} px)`);
  // The card has room at every size: the legend stands beside the rings, not under them.
  assert.ok(inside(m.legend, m.card), `${label}: the legend leaves the card`);
  const ringsRight = Math.max(...m.rings.map((r) => r.right));
  const ringsBottom = Math.max(...m.rings.map((r) => r.bottom));
  assert.ok(m.legend.left >= ringsRight && m.legend.top < ringsBottom, `${label}: the legend ${JSON.stringify(m.legend)} is not beside the rings ${JSON.stringify(m.rings)}`);
}

function assertControlClear(m, label) {
  assert.ok(m.toasts.length > 0, `${label}: no toast to check`);
  const over = m.toasts.filter((t) => meets(t, m.control));
  assert.deepEqual(over, [], `${label}: toasts over the recording control ${JSON.stringify(m.control)}`);
}

function assertLabelsWhole(m, label) {
  assert.ok(m.labels.length > 0, `${label}: no tile labels`);
  assert.deepEqual(m.labels.filter((l) => l.cut || l.tileCut), [], `${label}: labels cut`);
}

/** The toast check, once the stack has had time to move. */
async function controlClear(page, label) {
  const m = await until(
    () => page.evaluate(measure),
    (m) => m.toasts.every((t) => !meets(t, m.control)),
  );
  assertControlClear(m, label);
  return m;
}

/** The box of `locator` once it lies inside the window, or the last one seen. */
const boxInside = (locator, [width, height]) =>
  until(
    () => locator.boundingBox(),
    (b) => b !== null && b.x >= 0 && b.y >= 0 && b.x + b.width <= width && b.y + b.height <= height,
  );

const notify = (t, n) => Promise.all(Array.from({ length: n }, (_, i) => t.emit("notifications", { type: i % 2 ? "warning" : "info", message: `Notice ${i + 1} for the stack of toasts` })));

describe("layout at four window sizes", () => {
  for (const model of Object.keys(MODELS)) {
    it(`${model}: rings apart and whole, no toast over the recording control, labels whole; streaming and stalled`, async () => {
      const t = await streamingScreen(ref.harness, model);
      try {
        if (model === "KR28") await t.emit("signal-quality-update", QUALITY);
        else await t.emit("battery-level-update", { device_id: t.device.id, battery_level: 82, timestamp: "2026-03-01T10:00:00Z" });
        await t.dataCard.locator(`[data-panel="${model}"]`).waitFor();
        // With the paused clock the attach's toasts stay: with these they reach past the control.
        await notify(t, 3);
        const scroller = t.page.locator(".overflow-y-auto", { has: t.screen });
        for (const size of SIZES) {
          const label = `${model} streaming ${size.join("x")}`;
          await resize(t.page, size);
          await scroller.evaluate((e) => e.scrollTo(0, 0));
          const m = await controlClear(t.page, label);
          if (model !== "KR28") assertLabelsWhole(m, label);
          await shot(t.page, `raw-${model}-streaming-${size.join("x")}`);
          await scroller.evaluate((e) => e.scrollTo(0, e.scrollHeight));
          assertRingsClear(await t.page.evaluate(measure), label);
          await controlClear(t.page, `${label}, scrolled`);
          await shot(t.page, `raw-${model}-streaming-${size.join("x")}-end`);
        }
        // The data stops: the stall warning joins the stack.
        await t.page.clock.runFor(2500);
        await t.page.getByText("The device has stopped streaming data, please detach and attach again").first().waitFor();
        for (const size of SIZES) {
          await resize(t.page, size);
          await scroller.evaluate((e) => e.scrollTo(0, 0));
          await controlClear(t.page, `${model} stalled ${size.join("x")}`);
          await shot(t.page, `raw-${model}-stalled-${size.join("x")}`);
        }
        assert.deepEqual(t.errors, []);
      } finally {
        await t.page.close();
      }
    });
  }

  it("dialogs of the raw data layout, opened from the sidebar whose tooltip closes; Settings is 600 px wide", async () => {
    const t = await streamingScreen(ref.harness);
    try {
      const dialog = t.page.getByRole("dialog");
      const tip = t.page.getByRole("tooltip");
      const dialogs = [
        ["about", t.page.getByRole("button", { name: "About" })],
        ["settings", t.page.getByRole("button", { name: "Settings" })],
        ["software-update", t.page.getByRole("button", { name: "Check for updates" })],
        ["detach", t.page.getByRole("link", { name: "Devices" })],
      ];
      for (const size of SIZES) {
        await resize(t.page, size);
        for (const [name, control] of dialogs) {
          await control.hover();
          await tip.waitFor();
          await control.click();
          await dialog.waitFor();
          // WebKitGTK keeps the control hovered under a dialog that opened beneath a still pointer,
          // where Chromium leaves it: the same hover, replayed.
          await control.dispatchEvent("mouseover");
          assert.equal(await tip.count(), 0, `${name} ${size.join("x")}: a tooltip stays over the dialog`);
          const box = await boxInside(dialog, size);
          assert.ok(box.x >= 0 && box.y >= 0 && box.x + box.width <= size[0] && box.y + box.height <= size[1], `${name} ${size.join("x")} leaves the window`);
          if (name === "settings") assert.equal(box.width, 600, `Settings at ${size.join("x")}`);
          await shot(t.page, `dialog-${name}-${size.join("x")}`);
          await t.page.mouse.click(2, size[1] - 2);
          await dialog.waitFor({ state: "detached" });
        }
      }
      assert.deepEqual(t.errors, []);
    } finally {
      await t.page.close();
    }
  });

  it("device list: the disabled add tile's tooltip stays inside the window; the Update Device dialog", async () => {
    const t = await openDeviceList(ref.harness, "Tolvar");
    try {
      await t.page.waitForFunction(() => window.__QUENZA_STORE__.getState().devicePanel.savedDevices[0]?.osStatus === "Connected");
      for (const size of SIZES) {
        await resize(t.page, size);
        await t.page.mouse.move(0, 0);
        await t.page.getByTestId("add-device-tile").hover();
        const tip = t.page.getByRole("tooltip");
        await tip.waitFor();
        const box = await boxInside(tip, size);
        assert.ok(box.x >= 0 && box.x + box.width <= size[0] && box.y >= 0 && box.y + box.height <= size[1], `tooltip at ${size.join("x")}: ${JSON.stringify(box)}`);
        await shot(t.page, `device-list-${size.join("x")}`);
        await t.page.mouse.move(0, 0);
        const card = t.page.locator('[data-testid="device-card"]');
        await card.hover();
        await card.getByRole("button", { name: "Edit device" }).click();
        await t.page.getByRole("dialog").waitFor();
        await shot(t.page, `dialog-update-device-${size.join("x")}`);
        await t.page.mouse.click(2, size[1] - 2);
        await t.page.getByRole("dialog").waitFor({ state: "detached" });
      }
      assert.deepEqual(t.errors, []);
    } finally {
      await t.page.close();
    }
  });

  it("the Add Device and Bluetooth permission dialogs", async () => {
    const fresh = { id: "N1", name: "KR28-New", status: "disconnected", protocol: "ProtocolKR28", connection_state: "", os_status: "Connected" };
    const { page, errors } = await ref.harness.openPage({ devices: [fresh] }, "", async (p) => {
      await pauseClockAt(p, T0);
      await p.addInitScript(() => (window.__QUENZA_FAKE_SHELL__.state.bluetoothPermission = "denied"));
    });
    try {
      await page.getByText("Add New Device").waitFor();
      await page.clock.runFor(1000);
      const gate = page.getByRole("dialog").filter({ hasText: "Bluetooth Permission Required" });
      await gate.waitFor();
      for (const size of SIZES) {
        await resize(page, size);
        await shot(page, `dialog-bluetooth-permission-${size.join("x")}`);
      }
      // The gate cannot be closed: the add dialog is opened under a fresh page state.
      await page.evaluate(() => window.__QUENZA_STORE__.dispatch({ type: "devicePanel/setShowBluetoothModal", payload: false }));
      await gate.waitFor({ state: "detached" });
      await page.getByTestId("add-device-tile").click();
      const dialog = page.getByRole("dialog");
      await dialog.waitFor();
      for (const size of SIZES) {
        await resize(page, size);
        const box = await boxInside(dialog, size);
        assert.ok(box.x >= 0 && box.x + box.width <= size[0] && box.y >= 0 && box.y + box.height <= size[1], `Add Device at ${size.join("x")}`);
        await shot(page, `dialog-add-device-${size.join("x")}`);
      }
      assert.deepEqual(errors, []);
    } finally {
      await page.close();
    }
  });

  it("metric screen: no toast over the recording control; screenshots", async () => {
    const { page, errors, shell } = await attachedMetricScreen(ref.harness);
    try {
      await shell(() => {
        const fake = window.__QUENZA_FAKE_SHELL__;
        fake.emit("device-data-update", [{ packetType: "sensorQuality", ch1RawEEG: 4, ch2RawEEG: 3 }, { packetType: "p2", bluetoothTimestamp: "1", epochTimestamp: "2", focus: 0.64 }]);
        for (let i = 0; i < 5; i++) fake.emit("notifications", { type: "info", message: `Notice ${i + 1} for the stack of toasts` });
      });
      await page.clock.runFor(300);
      for (const size of SIZES) {
        await resize(page, size);
        await controlClear(page, `metric ${size.join("x")}`);
        await shot(page, `metric-${size.join("x")}`);
      }
      assert.deepEqual(errors, []);
    } finally {
      await page.close();
    }
  });
});
