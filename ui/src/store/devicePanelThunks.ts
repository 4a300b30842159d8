// The devicePanel slice's operations that reach the shell or the settings file.
// The slice's extraReducers hold their lifecycle cases.
import { createAsyncThunk } from "@reduxjs/toolkit";
import { storageService } from "../services/ShellClient";
import { subscribeToNotifications as listenToNotifications } from "../services/subscriptions";

export const loadStoredDevices = createAsyncThunk("devicePanel/loadStoredDevices", async () => {
  console.log("Loading stored devices...");
  const devices = await storageService.getDevices();
  console.log("Loaded devices:", devices);
  return devices;
});

export const subscribeToNotifications = createAsyncThunk("devicePanel/subscribeToNotifications", async (_: void, { dispatch }) => {
  try {
    await listenToNotifications(dispatch);
  } catch (error) {
    // The page goes on without notifications; there is no retry.
    console.error("Error subscribing to device notifications:", error);
  }
});
