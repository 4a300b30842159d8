import { useEffect, useRef } from "react";
import { Provider } from "react-redux";
import { Brain } from "lucide-react";
import { APP_NAME, MAKER_ICON } from "./constants";
import type { AppStore } from "./store";
import { loadStoredDevices, subscribeToNotifications } from "./store/devicePanelThunks";
import { useAppDispatch } from "./store/hooks";

function Startup() {
  const dispatch = useAppDispatch();
  const started = useRef(false);
  useEffect(() => {
    // Once per page: the notifications listener is never released.
    if (started.current) return;
    started.current = true;
    dispatch(subscribeToNotifications());
    dispatch(loadStoredDevices());
  }, [dispatch]);
  return (
    <main className="flex h-screen items-center justify-center gap-3 bg-slate-50 text-slate-800">
      <img src={MAKER_ICON} alt="Veltrana Logo" className="h-10" />
      <Brain className="h-6 w-6" aria-hidden />
      <h1 className="text-2xl font-semibold">{APP_NAME}</h1>
    </main>
  );
}

export default function App({ store }: { store: AppStore }) {
  return (
    <Provider store={store}>
      <Startup />
    </Provider>
  );
}
