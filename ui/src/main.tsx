import { StrictMode } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import App from "./App";
import { startPage } from "./AppRoot";
import { makeStore, type AppStore } from "./store";
import { startDecorationClock } from "./widgets/decorationClock";
import "./index.css";

declare global {
  interface Window {
    __QUENZA_FAKE_SHELL__?: unknown;
    __QUENZA_STORE__?: AppStore;
  }
}

// Start-up marks for src/app/e2e/startup_phases.py, which prints them beside the shell's.
performance.mark("page script runs");
const store = makeStore();
// Browser tests read the store; only their fake shell asks for it.
if (window.__QUENZA_FAKE_SHELL__) window.__QUENZA_STORE__ = store;

startDecorationClock();

// The loads start before the first render, which waits for the saved devices
// and the device list (a few milliseconds; at most FIRST_RENDER_WAIT_MS) and
// then runs at once: the first frame shows the saved devices, with no frame of
// an empty list and no second pass.
const FIRST_RENDER_WAIT_MS = 250;
void Promise.race([startPage(store.dispatch).listed, new Promise((resolve) => setTimeout(resolve, FIRST_RENDER_WAIT_MS))]).then(() => {
  performance.mark("first render begins");
  flushSync(() =>
    createRoot(document.getElementById("root")!).render(
      <StrictMode>
        <App store={store} />
      </StrictMode>,
    ),
  );
  performance.mark("first render committed");
});
