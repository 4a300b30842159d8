import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { makeStore } from "../../src/store";
import { subscribeToNotifications as subscribeToNotificationsThunk } from "../../src/store/devicePanelThunks";
import {
  STREAMING_STARTED,
  releaseAllSlots,
  subscribeToDataUpdates,
  subscribeToDeviceLogs,
  subscribeToNotifications,
  subscribeToSignalQualityUpdates,
  watchBatteryLevel,
  watchFirmwareVersion,
} from "../../src/store/subscriptions";
import { deferred, settle, useFakeShell } from "./helpers";
import { log } from "../../src/log";

describe("event subscriptions", () => {
  const ctx = useFakeShell();
  let store: ReturnType<typeof makeStore>;
  beforeEach(() => {
    store = makeStore();
  });
  // Empty the slots while this test's shell still answers.
  afterEach(() => releaseAllSlots(store.dispatch));
  const panel = () => store.getState().devicePanel;

  describe("device data", () => {
    it("shows the last packet of each batch and announces streaming once per subscription", async () => {
      await subscribeToDataUpdates(store.dispatch);
      ctx.shell.emit("device-data-update", []);
      ctx.shell.emit("device-data-update");
      expect(store.getState().toasts).toEqual([]);
      expect(panel().dataIsBeingStreamed).toBe(false);

      ctx.shell.emit("device-data-update", [{ counter: 1 }, { counter: 2 }]);
      ctx.shell.emit("device-data-update", [{ counter: 3 }]);
      expect(panel().recordingData).toEqual({ counter: 3 });
      expect(store.getState().toasts.map((t) => [t.type, t.message])).toEqual([["info", STREAMING_STARTED]]);
      expect(panel().deviceLogs.map((e) => [e.type, e.content])).toEqual([["info", STREAMING_STARTED]]);

      // A new attachment subscribes anew and is announced again.
      await subscribeToDataUpdates(store.dispatch);
      ctx.shell.emit("device-data-update", [{ counter: 4 }]);
      expect(store.getState().toasts).toHaveLength(2);
      expect(ctx.shell.listenerCount("device-data-update")).toBe(1);
    });
  });

  describe("notifications", () => {
    it.each([
      ["info", "info", "info"],
      ["success", "success", "info"],
      ["warning", "warning", "warning"],
      ["error", "danger", "error"],
      ["fatal", "info", "info"],
      ["constructor", "info", "info"],
      [undefined, "info", "info"],
    ])("type %s shows as toast %s and log %s", async (type, toastType, logType) => {
      await subscribeToNotifications(store.dispatch);
      ctx.shell.emit("notifications", { type, message: "Started recording", timestampMs: 5 });
      expect(store.getState().toasts).toEqual([{ id: expect.any(String), type: toastType, message: "Started recording" }]);
      expect(panel().deviceLogs).toEqual([
        { id: expect.any(String), timestamp: expect.stringMatching(/Z$/), content: "Started recording", type: logType },
      ]);
    });

    it("an event without payload changes nothing", async () => {
      await subscribeToNotifications(store.dispatch);
      const before = store.getState();
      ctx.shell.emit("notifications");
      expect(store.getState()).toBe(before);
    });

    it("the thunk survives a refused listen with its console line", async () => {
      ctx.shell.fail("plugin:event|listen", "refused");
      const action = await store.dispatch(subscribeToNotificationsThunk());
      expect(action.type).toBe("devicePanel/subscribeToNotifications/fulfilled");
      expect(ctx.error).toHaveBeenCalledWith("Error subscribing to device notifications:", "refused");
    });
  });

  describe("status lines and signal quality", () => {
    it("status lines go to the device log as they come, with a fresh id", async () => {
      await subscribeToDeviceLogs(store.dispatch);
      ctx.shell.emit("device-status-update", { content: "Device connected", timestamp: "2026-03-01T10:00:00.123", type: "info" });
      expect(panel().deviceLogs).toEqual([
        { id: expect.any(String), content: "Device connected", timestamp: "2026-03-01T10:00:00.123", type: "info" },
      ]);
    });

    it.each([
      [{ content: 42, timestamp: "2026-03-01T10:00:00.123", type: "info" }, ["info", "42"]],
      [{ content: true, timestamp: "2026-03-01T10:00:00.123", type: "warning" }, ["warning", "true"]],
      [{ content: { text: "x" }, timestamp: "2026-03-01T10:00:00.123", type: "info" }, null],
      [{ content: "ok", timestamp: null, type: "info" }, null],
      [{ content: "ok", timestamp: "2026-03-01T10:00:00.123", type: ["info"] }, null],
      [{ content: Number.NaN, timestamp: "2026-03-01T10:00:00.123", type: "info" }, null],
    ])("a status line %j: its fields as text, or dropped with a console line", async (line, shown) => {
      const logged = vi.spyOn(log, "debug");
      await subscribeToDeviceLogs(store.dispatch);
      ctx.shell.emit("device-status-update", line);
      expect(panel().deviceLogs.map((e) => [e.type, e.content])).toEqual(shown ? [shown] : []);
      const dropped = logged.mock.calls.some(([text]) => text === "[subscriptions] Dropped a status line whose fields are not text:");
      expect(dropped).toBe(shown === null);
      logged.mockRestore();
    });

    it("signal quality replaces the shown quality", async () => {
      await subscribeToSignalQualityUpdates(store.dispatch);
      ctx.shell.emit("signal-quality-update", { refQuality: "bad", ch1Quality: "best" });
      expect(panel().signalDataQuality).toEqual({ refQuality: "bad", ch1Quality: "best" });
    });

    it.each([
      ["device-status-update", subscribeToDeviceLogs],
      ["signal-quality-update", subscribeToSignalQualityUpdates],
      ["device-data-update", subscribeToDataUpdates],
    ] as const)("repeated selection leaves one %s listener", async (event, subscribe) => {
      await subscribe(store.dispatch);
      await subscribe(store.dispatch);
      // Two selections at once, the older listen answered last.
      const held = deferred<void>();
      let listens = 0;
      ctx.shell.handle("plugin:event|listen", async () => {
        const mine = ++listens;
        if (mine === 1) await held.promise;
        return 100 + mine;
      });
      const older = subscribe(store.dispatch);
      const newer = subscribe(store.dispatch);
      await newer;
      held.resolve();
      await older;
      await settle();
      const registered = ctx.shell.callsOf("plugin:event|listen").length;
      const released = ctx.shell.callsOf("plugin:event|unlisten").length;
      expect(registered - released).toBe(1);
      releaseAllSlots(store.dispatch);
      await settle();
      expect(ctx.shell.callsOf("plugin:event|unlisten").length).toBe(registered);
      // The slot held the newer listener, until the release.
      expect(ctx.shell.callsOf("plugin:event|unlisten").at(-1)?.args).toEqual({ event, eventId: 102 });
    });
  });

  describe("battery and firmware", () => {
    const report = (id: string, level: number) => ({ device_id: id, battery_level: level, timestamp: "2026-03-01T10:00:00Z" });

    it("battery reports of the watched device reach both slices; others only write a line", async () => {
      const unlisten = await watchBatteryLevel("AA", store.dispatch);
      ctx.shell.emit("battery-level-update", report("BB", 10));
      expect(store.getState().battery.batteryLevels).toEqual({});
      expect(panel().batteryLevel).toBeNull();
      expect(ctx.log).toHaveBeenCalledWith("useBatteryPolling: Ignoring battery update for different device: BB (expected: AA)");

      ctx.shell.emit("battery-level-update", report("AA", 64));
      expect(store.getState().battery.batteryLevels).toEqual({ AA: { level: 64, timestamp: "2026-03-01T10:00:00Z" } });
      expect(panel().batteryLevel).toBe(64);

      unlisten!();
      await settle();
      expect(ctx.log).toHaveBeenCalledWith("useBatteryPolling: Cleaning up battery listener for device AA");
      expect(ctx.shell.listenerCount("battery-level-update")).toBe(0);
    });

    it("no device id makes no listener", async () => {
      await expect(watchBatteryLevel(null, store.dispatch)).resolves.toBeNull();
      expect(ctx.shell.calls).toEqual([]);
      expect(ctx.log).toHaveBeenCalledWith("useBatteryPolling: No deviceId provided, skipping listener setup");
    });

    it("a firmware report for another device still replaces the shown version", async () => {
      await watchFirmwareVersion(store.dispatch);
      ctx.shell.emit("firmware-version-update", { device_id: "AA", firmware_version: "1.0.0" });
      ctx.shell.emit("firmware-version-update", { device_id: "ZZ", firmware_version: "2.0.0" });
      expect(panel().firmwareVersion).toBe("2.0.0");
    });
  });
});
