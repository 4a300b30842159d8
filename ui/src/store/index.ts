import { combineSlices, configureStore } from "@reduxjs/toolkit";
import devicePanelSlice from "./devicePanelSlice";
import toastsSlice from "./toastsSlice";
import batterySlice from "./batterySlice";

const rootReducer = combineSlices(devicePanelSlice, toastsSlice, batterySlice);

export type RootState = ReturnType<typeof rootReducer>;

export function makeStore(preloadedState?: Partial<RootState>) {
  return configureStore({ reducer: rootReducer, preloadedState });
}

export type AppStore = ReturnType<typeof makeStore>;
export type AppDispatch = AppStore["dispatch"];
