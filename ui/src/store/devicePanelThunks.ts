// devicePanel operations that subscribe to shell events.
import { createAsyncThunk } from "@reduxjs/toolkit";
import { subscribeToNotifications as listenToNotifications } from "../services/subscriptions";

export const subscribeToNotifications = createAsyncThunk("devicePanel/subscribeToNotifications", async (_: void, { dispatch }) => {
  try {
    await listenToNotifications(dispatch);
  } catch (error) {
    // The page goes on without notifications; there is no retry.
    console.error("Error subscribing to device notifications:", error);
  }
});
