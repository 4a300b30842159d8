// The page's toasts: the store's list, each taken off it once it has closed.
import { useAppDispatch, useAppSelector } from "./store/hooks";
import { removeToast, selectToasts } from "./store/toastsSlice";
import { ToastStack } from "./widgets/Toast";

export function ToastContainer() {
  const toasts = useAppSelector(selectToasts);
  const dispatch = useAppDispatch();
  return <ToastStack toasts={toasts} onClose={(id) => dispatch(removeToast(id))} />;
}
