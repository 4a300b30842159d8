// The raw data screen in the built page: a headset of each model listed and saved, attached
// through its card with Playwright's fake clock paused, and packets of its model.
import { pauseClockAt } from "./harness.mjs";

export const T0 = new Date("2026-03-01T10:00:00Z");

export const MODELS = {
  KR28: { id: "K1", name: "KR28-7", protocol: "ProtocolKR28" },
  Tolvar: { id: "T1", name: "Tolvar-2", protocol: "ProtocolTolvar" },
  Pexa: { id: "P1", name: "Pexa-5", protocol: "ProtocolPEXA" },
};

/** One packet of the model with the keys its decoder emits; `seq` varies the values. Self-contained, so a page can run it too. */
export function packetOf(model, seq) {
  const eeg = (n) => Object.fromEntries(Array.from({ length: n }, (_, i) => [`ch${i + 1}RawEEG`, Math.round(40 * Math.sin(seq / 9 + i) * 1000) / 1000]));
  const time = new Date(Date.UTC(2026, 2, 1, 10) + seq * 2).toISOString().slice(0, 23);
  const stamps = { bluetoothTimestamp: time, epochTimestamp: time };
  if (model === "KR28") {
    return { ...stamps, eventId: 0, counter: seq % 256, featureStatus: 0, checksum: seq % 251, lslCumulativeCounter: seq, csvCumulativeCounter: seq, ref: 1.25, drl: -0.5, ...eeg(12) };
  }
  const motion = { accelerometerX: 12, accelerometerY: -981, accelerometerZ: 40, gyroscopeX: 3, gyroscopeY: -2, gyroscopeZ: 1 };
  const common = { ...stamps, timestampOffset: seq * 4, eventMarker: 0, ref: 0.75, drl: 0.25, ...motion, checksum: seq % 251 };
  if (model === "Tolvar") return { ...common, ...eeg(6), heartRate: 71.5, contactMicrophoneCh1: 0.031, contactMicrophoneCh2: 0.027 };
  return { ...common, ...eeg(12) };
}

export const batchOf = (model, first, size) => Array.from({ length: size }, (_, i) => packetOf(model, first + i));

const listed = ({ id, name, protocol }) => ({ id, name, status: "disconnected", protocol, connection_state: "", os_status: "Connected" });
const saved = ({ id, name, protocol }) => ({
  id,
  name,
  status: "disconnected",
  protocol,
  osStatus: "Connected",
  connectionState: "disconnected",
  enableLsl: true,
  enableInterpolation: protocol !== "ProtocolPEXA",
  enableDcOffset: false,
  savePacketLossForAttachment: false,
  savePacketLossPerRecording: false,
  lslStreamName: "",
});

/**
 * A page on the device list with `model` saved and listed, the fake clock paused at T0 and the
 * Tolvar flag on. Like the library, the fake reports the device "connecting" once it took the attach.
 */
export async function openDeviceList(harness, model = "KR28") {
  const device = MODELS[model];
  const storage = JSON.stringify({ config: { saveToPath: "/home/tester/Desktop/Quenza/Recordings", lastSelectedDevice: null, lastSelectedProtocol: null }, devices: [saved(device)] });
  const { page, errors } = await harness.openPage({ devices: [listed(device)], appDataFiles: { "storage.json": storage } }, "", async (p) => {
    // The page's real clock and frames, kept from before the fake clock, for measurements.
    await p.addInitScript(() => {
      window.__realTime = { now: performance.now.bind(performance), frame: requestAnimationFrame.bind(window), after: setTimeout.bind(window) };
    });
    await pauseClockAt(p, T0);
    await p.addInitScript(() => {
      localStorage.setItem("veltrana_feature_flags", JSON.stringify({ tolvar: true }));
      const fake = window.__QUENZA_FAKE_SHELL__;
      fake.handle("connect_device", (a) => {
        fake.state.devices.find((d) => d.id === a.deviceId).status = "connecting";
        return true;
      });
    });
  });
  const shell = (fn, arg) => page.evaluate(fn, arg);
  const t = {
    page,
    errors,
    device,
    model,
    shell,
    panel: () => shell(() => window.__QUENZA_STORE__.getState().devicePanel),
    calls: (cmd) => shell((cmd) => window.__QUENZA_FAKE_SHELL__.callsOf(cmd).map((c) => c.args), cmd),
    emit: (event, payload) => shell(([event, payload]) => window.__QUENZA_FAKE_SHELL__.emit(event, payload), [event, payload]),
    /** What the library would report for the device in its next list. */
    library: (members) => shell(([id, members]) => Object.assign(window.__QUENZA_FAKE_SHELL__.state.devices.find((d) => d.id === id), members), [device.id, members]),
    screen: page.getByTestId("raw-data-screen"),
    recordButton: page.getByRole("button", { name: /^(Start|Stop) Recording$/ }),
    dataCard: page.getByTestId("data-card"),
  };
  let sent = 0;
  /** A batch of `size` packets every 300 ms of page time, as the library's batcher sends them; ends on a batch. */
  t.stream = async (ms, size = 150) => {
    for (let at = 0; at < ms; at += 300) {
      if (at > 0) await page.clock.runFor(300);
      await t.emit("device-data-update", batchOf(model, sent, size));
      sent += size;
    }
  };
  t.toasts = () => shell(() => window.__QUENZA_STORE__.getState().toasts.map((x) => x.message));
  return t;
}

/** Raw Mode on the card: the screen opens and sends connect_device. */
export async function openRawScreen(t) {
  await t.page.waitForFunction(() => window.__QUENZA_STORE__.getState().devicePanel.savedDevices[0]?.osStatus === "Connected");
  const card = t.page.locator(`[data-testid="device-card"][data-device-id="${t.device.id}"]`);
  await card.hover();
  await card.getByRole("button", { name: "Raw Mode" }).click();
  await t.screen.waitFor();
  await t.page.waitForFunction(() => window.__QUENZA_FAKE_SHELL__.callsOf("connect_device").length === 1);
}

/** The library reports "connected", the next list (5 s on) brings it, the data listener is up. */
export async function reachConnected(t) {
  await t.library({ status: "connected" });
  await t.page.clock.runFor(5000);
  await t.page.waitForFunction(() => window.__QUENZA_FAKE_SHELL__.listenerCount("device-data-update") === 1);
}

/** The whole walk to a streaming screen. */
export async function streamingScreen(harness, model = "KR28") {
  const t = await openDeviceList(harness, model);
  await openRawScreen(t);
  await reachConnected(t);
  await t.stream(600);
  return t;
}
