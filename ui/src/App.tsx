import { Provider } from "react-redux";
import { AppRoot } from "./AppRoot";
import type { AppStore } from "./store";
import { ToastContainer } from "./ToastContainer";

export default function App({ store }: { store: AppStore }) {
  return (
    <Provider store={store}>
      <ToastContainer />
      <AppRoot />
    </Provider>
  );
}
