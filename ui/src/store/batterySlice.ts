import { createSlice, type PayloadAction } from "@reduxjs/toolkit";

export interface BatteryRecord {
  level: number;
  timestamp: string;
}

export interface BatteryState {
  batteryLevels: Record<string, BatteryRecord>;
}

export interface BatteryReport {
  deviceId: string;
  batteryLevel: number;
  timestamp: string;
}

const initialState: BatteryState = { batteryLevels: {} };

const batterySlice = createSlice({
  name: "battery",
  initialState,
  reducers: {
    updateBatteryLevel(state, action: PayloadAction<BatteryReport>) {
      const { deviceId, batteryLevel, timestamp } = action.payload;
      state.batteryLevels[deviceId] = { level: batteryLevel, timestamp };
    },
  },
  selectors: {
    selectBatteryLevels: (s) => s.batteryLevels,
    selectBatteryRecord: (s, deviceId: string): BatteryRecord | undefined => s.batteryLevels[deviceId],
  },
});

export const batteryReducer = batterySlice.reducer;
export const { updateBatteryLevel } = batterySlice.actions;
export const { selectBatteryLevels, selectBatteryRecord } = batterySlice.selectors;
export default batterySlice;
