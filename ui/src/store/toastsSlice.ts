import { createSlice, type PayloadAction } from "@reduxjs/toolkit";
import { newId } from "../ids";
import type { Toast, ToastType } from "../types";

const toastsSlice = createSlice({
  name: "toasts",
  initialState: [] as Toast[],
  reducers: {
    addToast(state, action: PayloadAction<Toast>) {
      state.push(action.payload);
    },
    removeToast(state, action: PayloadAction<Toast["id"]>) {
      return state.filter((t) => t.id !== action.payload);
    },
  },
  selectors: {
    selectToasts: (s) => s,
  },
});

/** A toast under a fresh UUID: two toasts made in one millisecond must not share an id. */
export function makeToast(type: ToastType, message: string): Toast {
  return { id: newId(), type, message };
}

export const toastsReducer = toastsSlice.reducer;
export const { addToast, removeToast } = toastsSlice.actions;
export const { selectToasts } = toastsSlice.selectors;
export default toastsSlice;
