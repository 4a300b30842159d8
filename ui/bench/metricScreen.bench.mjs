// The metric screen under a long flood: 500 packets a second in the engine's
// 300 ms batches, plus status lines at the same rate, with the diagnostic log
// shown, in the built page on a fake clock. Prints the page's script time per
// simulated second, its heap after each simulated minute and the log's row count.
//   npm run build && node bench/metricScreen.bench.mjs [simulated minutes, default 10]
import { startHarness } from "../tests/browser/harness.mjs";
import { ID, listed, saved, storage } from "../tests/browser/metricFixtures.mjs";

const MINUTES = Number(process.argv[2] ?? 10);
const harness = await startHarness();
try {
  const { page } = await harness.openPage({ devices: [listed], appDataFiles: { "storage.json": storage("/r") } }, "", async (p) => {
    await p.clock.install({ time: new Date("2026-03-01T10:00:00Z") });
    await p.clock.pauseAt(new Date("2026-03-01T10:00:00Z"));
    await p.addInitScript(() => window.__QUENZA_FAKE_SHELL__.modelEngineStatus());
  });
  await page.waitForFunction(() => window.__QUENZA_STORE__.getState().devicePanel.savedDevices[0]?.osStatus === "Connected");
  await page.evaluate((device) => {
    const store = window.__QUENZA_STORE__;
    store.dispatch({ type: "devicePanel/setDeviceToLink", payload: device });
    store.dispatch({ type: "devicePanel/setDeviceMode", payload: "metric" });
    store.dispatch({ type: "devicePanel/setShowDiagnostics", payload: true });
  }, saved);
  await page.waitForFunction(() => window.__QUENZA_FAKE_SHELL__.callsOf("connect_device").length === 1);
  await page.evaluate((id) => {
    const fake = window.__QUENZA_FAKE_SHELL__;
    fake.setDeviceStatus(id, "connected");
    fake.emit("device-status-update", { content: "Device connected", type: "info", timestamp: "" });
  }, ID);
  await page.clock.runFor(1000);

  const session = await page.context().newCDPSession(page);
  await session.send("Performance.enable");
  const metrics = async () => Object.fromEntries((await session.send("Performance.getMetrics")).metrics.map((m) => [m.name, m.value]));
  const heapMiB = async () => {
    await session.send("HeapProfiler.collectGarbage");
    return ((await metrics()).JSHeapUsedSize / 1048576).toFixed(1);
  };
  await page.evaluate(() => {
    const fake = window.__QUENZA_FAKE_SHELL__;
    const batch = Array.from({ length: 150 }, (_, i) => ({ packetType: i % 10 ? "p2" : "sensorQuality", focus: 0.6, ch1RawEEG: 3, ch2RawEEG: 4 }));
    const line = { content: "unsolicited notification discarded (awaiting command response)", type: "info", timestamp: "" };
    // 300 ms of the flood; the fake's call record is emptied so the heap shows the page's own.
    window.__benchTick = () => {
      fake.emit("device-data-update", batch);
      for (let k = 0; k < 150; k++) fake.emit("device-status-update", line);
      fake.calls.splice(0);
    };
  });
  // The store writes every status line to the console, and Chromium keeps console
  // messages while a driver is attached: silenced, so the heap shows the page.
  await page.evaluate(() => {
    console.log = () => {};
  });
  const heap = [await heapMiB()];
  const before = await metrics();
  const wallStart = performance.now();
  for (let minute = 0; minute < MINUTES; minute++) {
    for (let tick = 0; tick < 200; tick++) {
      await page.evaluate(() => window.__benchTick());
      await page.clock.runFor(300);
    }
    heap.push(await heapMiB());
  }
  const wall = performance.now() - wallStart;
  const after = await metrics();
  const rows = await page.getByTestId("log-line").count();
  const count = await page.getByTestId("packet-count").innerText();
  const seconds = MINUTES * 60;
  const per = (key) => (((after[key] - before[key]) * 1000) / seconds).toFixed(2);
  console.log(`simulated ${MINUTES} min at 500 packets/s in 300 ms batches and 500 status lines/s (${count})`);
  console.log(`page main thread per simulated second: script ${per("ScriptDuration")} ms, style ${per("RecalcStyleDuration")} ms, layout ${per("LayoutDuration")} ms (the fake shell's event delivery included)`);
  console.log(`JS heap after GC at each minute, MiB: ${heap.join(" ")}; log rows ${rows}; DOM nodes ${after.Nodes}`);
  console.log(`wall time: ${(wall / seconds).toFixed(1)} ms per simulated second (mostly the driver's round trips)`);
} finally {
  await harness.close();
}
