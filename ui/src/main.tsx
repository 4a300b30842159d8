import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import App from "./App";
import { makeStore, type AppStore } from "./store";
import { startDecorationClock } from "./widgets/decorationClock";
import "./index.css";

declare global {
  interface Window {
    __QUENZA_FAKE_SHELL__?: unknown;
    __QUENZA_STORE__?: AppStore;
  }
}

const store = makeStore();
// Browser tests read the store; only their fake shell asks for it.
if (window.__QUENZA_FAKE_SHELL__) window.__QUENZA_STORE__ = store;

startDecorationClock();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App store={store} />
  </StrictMode>,
);
