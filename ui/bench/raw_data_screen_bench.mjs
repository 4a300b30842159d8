// The raw data screen under a KR28 stream at the real rate: batches of 150 packets every 300 ms
// into the visible screen of the built page (fake shell, fake clock), with a recording running and
// a full session log. Prints main-thread time per batch, frames per second while streaming, and
// the JS heap after 1 simulated minute and after the last one. Prints figures; asserts nothing.
//
//   npm run build && npm run bench -- [--minutes 10] [--fps-seconds 10] [--samples 400]
import { loadavg } from "node:os";
import { parseArgs } from "node:util";
import { startHarness } from "../tests/browser/harness.mjs";
import { openDeviceList, openRawScreen, packetOf, reachConnected } from "../tests/browser/rawDataKit.mjs";

const { values } = parseArgs({
  options: {
    minutes: { type: "string", default: "10" },
    "fps-seconds": { type: "string", default: "10" },
    samples: { type: "string", default: "400" },
  },
});
const MINUTES = Number(values.minutes);
const FPS_SECONDS = Number(values["fps-seconds"]);
const SAMPLES = Number(values.samples);
if (!(MINUTES > 1)) throw new Error("--minutes must be more than 1: the heap is compared with the one after the first minute");

const BATCH = 150;
const BATCH_MS = 300;
const BATCHES_PER_MINUTE = 60_000 / BATCH_MS;

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
};
const ms = (v) => `${v.toFixed(2)} ms`;
const mib = (bytes) => `${(bytes / 1048576).toFixed(2)} MiB`;

const harness = await startHarness();
try {
  const t = await openDeviceList(harness, "KR28");
  const { page } = t;
  await openRawScreen(t);
  await reachConnected(t);

  // Batches are made in the page, so the measured step carries no transfer from here.
  await page.evaluate(`window.__benchPacket = ${packetOf.toString()};`);
  await page.evaluate(() => {
    const fake = window.__QUENZA_FAKE_SHELL__;
    window.__bench = {
      sent: 0,
      /**
       * One batch delivered; answers the main-thread time from the delivery until the store, React
       * (its render, commit and effects run in the microtask the dispatch queued) and the style
       * and layout of the page are done. Only the paint of the frame is left out.
       */
      async push(size) {
        const batch = Array.from({ length: size }, (_, i) => window.__benchPacket("KR28", this.sent + i));
        this.sent += size;
        const t0 = window.__realTime.now();
        fake.emit("device-data-update", batch);
        await null;
        void document.body.offsetHeight;
        return window.__realTime.now() - t0;
      },
      /** Resolves once the next frame has been produced. */
      frame() {
        return new Promise((resolve) => window.__realTime.frame(() => window.__realTime.after(resolve, 0)));
      },
    };
  });
  const cdp = await page.context().newCDPSession(page);
  const taskSeconds = async () => (await cdp.send("Performance.getMetrics")).metrics.find((m) => m.name === "TaskDuration").value;
  const heap = async () => {
    await cdp.send("HeapProfiler.collectGarbage");
    return (await cdp.send("Runtime.getHeapUsage")).usedSize;
  };
  const simulate = async (batches) => {
    for (let i = 0; i < batches; i++) {
      await page.evaluate((size) => window.__bench.push(size), BATCH);
      await page.clock.runFor(BATCH_MS);
    }
  };

  // A full session log (its bound) and a running recording, the heaviest state the screen holds.
  await page.evaluate(() => {
    for (let i = 0; i < 500; i++) {
      window.__QUENZA_STORE__.dispatch({
        type: "devicePanel/addDeviceLog",
        payload: { id: `bench-${i}`, timestamp: "2026-03-01T10:00:00.000", content: `status line ${i}`, type: "info" },
      });
    }
  });
  await simulate(1);
  await t.recordButton.click();
  await page.getByRole("button", { name: "Stop Recording" }).waitFor();

  await simulate(BATCHES_PER_MINUTE - 1);
  const heapAtOne = await heap();

  // Per batch, in the page, with no instrumentation of the browser's own on.
  const perBatch = [];
  for (let i = 0; i < SAMPLES; i++) {
    perBatch.push(await page.evaluate(async (size) => {
      const took = await window.__bench.push(size);
      await window.__bench.frame();
      return took;
    }, BATCH));
    await page.clock.runFor(BATCH_MS);
  }
  // The whole main thread (paint included), as a mean over as many batches, against as many idle
  // frames measured the same way.
  await cdp.send("Performance.enable");
  let batchTasks = 0;
  let idleTasks = 0;
  for (let i = 0; i < SAMPLES; i++) {
    let before = await taskSeconds();
    await page.evaluate(async (size) => {
      await window.__bench.push(size);
      await window.__bench.frame();
    }, BATCH);
    batchTasks += (await taskSeconds()) - before;
    before = await taskSeconds();
    await page.evaluate(() => window.__bench.frame());
    idleTasks += (await taskSeconds()) - before;
    await page.clock.runFor(BATCH_MS);
  }
  await cdp.send("Performance.disable");
  const frameMean = ((batchTasks - idleTasks) / SAMPLES) * 1000;

  const done = BATCHES_PER_MINUTE + 2 * SAMPLES;
  await simulate(Math.max(0, Math.round(MINUTES * BATCHES_PER_MINUTE) - done));
  const heapAtEnd = await heap();

  // Real time: batches every 300 ms, frames counted from the page's own frame callbacks.
  const fps = await page.evaluate(
    async ({ seconds, size, every }) => {
      const real = window.__realTime;
      let frames = 0;
      let slow = 0;
      let last = real.now();
      const end = last + seconds * 1000;
      const tick = () => {
        const now = real.now();
        frames++;
        if (now - last > 1000 / 45) slow++;
        last = now;
        if (now < end) real.frame(tick);
      };
      real.frame(tick);
      while (real.now() < end) {
        window.__bench.push(size);
        await new Promise((r) => real.after(r, every));
      }
      return { fps: frames / seconds, slow };
    },
    { seconds: FPS_SECONDS, size: BATCH, every: BATCH_MS },
  );

  const state = await t.panel();
  console.log(`raw data screen, KR28, ${BATCH} packets every ${BATCH_MS} ms, recording, ${state.deviceLogs.length} log entries`);
  console.log(`main-thread time per batch, delivery to laid-out page, ${SAMPLES} batches: p50 ${ms(percentile(perBatch, 50))}, p95 ${ms(percentile(perBatch, 95))}, max ${ms(Math.max(...perBatch))} (target p95 < 4 ms)`);
  console.log(`  whole main thread per batch with its paint, mean over the same batches: ${ms(frameMean)}`);
  console.log(`frames per second while streaming, ${FPS_SECONDS} s real time: ${fps.fps.toFixed(1)} (${fps.slow} frames later than 22 ms; target 60)`);
  console.log(`JS heap after forced GC: ${mib(heapAtOne)} at 1 simulated minute, ${mib(heapAtEnd)} at ${MINUTES}: ${(((heapAtEnd - heapAtOne) / heapAtOne) * 100).toFixed(1)} % (target no growth beyond 10 %)`);
  console.log(`load average of the machine at the end: ${loadavg().map((l) => l.toFixed(1)).join(" ")} (other work on it stretches the upper percentiles)`);
  console.log(`packets pushed: ${await page.evaluate(() => window.__bench.sent)}; page errors: ${t.errors.length}`);
  await page.close();
} finally {
  await harness.close();
}
