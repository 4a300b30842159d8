// The metric screen in the built page: the KR28 of the metric fixtures attached through its card,
// on a paused fake clock, with the engine's statuses modelled.
import { ID, listed, storage } from "./metricFixtures.mjs";
import { pauseClockAt } from "./harness.mjs";

const T0 = new Date("2026-03-01T10:00:00Z");

export async function attachedMetricScreen(harness) {
  const { page, errors } = await harness.openPage({ devices: [listed], appDataFiles: { "storage.json": storage() } }, "", async (p) => {
    await pauseClockAt(p, T0);
    await p.addInitScript(() => window.__QUENZA_FAKE_SHELL__.modelEngineStatus());
  });
  const shell = (fn, arg) => page.evaluate(fn, arg);
  const t = {
    page,
    errors,
    shell,
    calls: (cmd) => shell((cmd) => window.__QUENZA_FAKE_SHELL__.callsOf(cmd).map((c) => c.args), cmd),
    emit: (event, payload) => shell(([event, payload]) => window.__QUENZA_FAKE_SHELL__.emit(event, payload), [event, payload]),
    pills: page.getByTestId("metric-pills"),
  };
  try {
    const card = page.locator(`[data-testid="device-card"][data-device-id="${ID}"]`);
    await page.waitForFunction(() => window.__QUENZA_STORE__.getState().devicePanel.savedDevices[0]?.osStatus === "Connected");
    await card.hover();
    await card.getByRole("button", { name: "Metric Mode" }).click();
    await page.getByTestId("metric-screen").waitFor();
    await shell((id) => window.__QUENZA_FAKE_SHELL__.setDeviceStatus(id, "connected"), ID);
    await t.emit("device-status-update", { content: "Device connected", type: "info", timestamp: "2026-03-01T10:00:05.000" });
    await page.clock.runFor(300);
    await t.pills.getByText("Attached").waitFor();
  } catch (error) {
    await page.close();
    throw error;
  }
  return t;
}
