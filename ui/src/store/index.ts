import { combineSlices, configureStore } from "@reduxjs/toolkit";
import devicePanelSlice from "./devicePanelSlice";
import toastsSlice from "./toastsSlice";
import batterySlice from "./batterySlice";
import metricSessionSlice from "./metricSessionSlice";
import { createShellEvents } from "./shellEvents";

const rootReducer = combineSlices(devicePanelSlice, toastsSlice, batterySlice, metricSessionSlice);

export type RootState = ReturnType<typeof rootReducer>;

export function makeStore(preloadedState?: Partial<RootState>) {
  return configureStore({
    reducer: rootReducer,
    preloadedState,
    // Shell events enter the store through this one listener middleware.
    middleware: (getDefaultMiddleware) => getDefaultMiddleware().prepend(createShellEvents()),
  });
}

export type AppStore = ReturnType<typeof makeStore>;
export type AppDispatch = AppStore["dispatch"];
