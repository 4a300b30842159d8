import { useEffect, useState } from "react";
import { AboutModal } from "./dialogs/AboutModal/AboutModal";
import { loadDeferredParts, MetricScreen, RawDataScreen, SettingsModal } from "./deferredParts";
import { useDevicePolling } from "./hooks/useDevicePolling";
import { WelcomeScreen } from "./screens/WelcomeScreen/WelcomeScreen";
import { NavigationSidebar } from "./screens/NavigationSidebar/NavigationSidebar";
import { windowService } from "./services/ShellClient";
import { devicePanelSelectors, setShowDiagnostics } from "./store/devicePanelSlice";
import {
  getDevices,
  loadStoredConfig,
  loadStoredDevices,
  selectDefaultDevice,
  selectDefaultProtocol,
  subscribeToNotifications,
} from "./store/devicePanelThunks";
import { useAppDispatch, useAppSelector } from "./store/hooks";
import type { AppDispatch } from "./store";
import { ErrorBoundary } from "./widgets/ErrorBoundary";
import { ScrollArea } from "./widgets/ScrollArea";
import { log } from "./log";

/** After the first loads, in their order; a failing step does not stop the later ones. */
export async function runStartup(dispatch: AppDispatch, firstLoads: Promise<unknown>): Promise<void> {
  await firstLoads;
  await dispatch(selectDefaultDevice());
  await dispatch(selectDefaultProtocol());
  try {
    await windowService.setTitleWithVersion();
  } catch (error) {
    log.error("Failed to set window title:", error);
  }
}

// After the start-up: the device list's first frames come first.
const DEFERRED_LOAD_MS = 300;
// The loads and the never-released notifications listener happen once per page (store),
// whether the page starts them before its first render or the root on mounting; the rest
// of the start-up runs once, from the root's mount.
const pageStarts = new WeakMap<AppDispatch, { listed: Promise<void>; loaded: Promise<void> }>();
const startupsRun = new WeakSet<AppDispatch>();

/**
 * Starts the page: the notifications listener and the loads of the saved devices, stored settings
 * and device list together. `listed`: the saved devices and the device list have answered;
 * `loaded`: all three have.
 */
export function startPage(dispatch: AppDispatch): { listed: Promise<void>; loaded: Promise<void> } {
  let started = pageStarts.get(dispatch);
  if (started) return started;
  dispatch(subscribeToNotifications());
  const [devices, config, list] = [dispatch(loadStoredDevices()), dispatch(loadStoredConfig()), dispatch(getDevices())];
  started = {
    listed: Promise.allSettled([devices, list]).then(() => undefined),
    loaded: Promise.allSettled([devices, config, list]).then(() => undefined),
  };
  pageStarts.set(dispatch, started);
  return started;
}

export function isDiagnosticsKey(event: KeyboardEvent): boolean {
  return event.ctrlKey && event.shiftKey && event.altKey && event.key === "D";
}

function useStartup() {
  const dispatch = useAppDispatch();
  useEffect(() => {
    const firstLoads = startPage(dispatch).loaded;
    if (startupsRun.has(dispatch)) return;
    startupsRun.add(dispatch);
    // The other screens and the dialogs load once the device list is drawn.
    void runStartup(dispatch, firstLoads).then(() => setTimeout(() => void loadDeferredParts(), DEFERRED_LOAD_MS));
  }, [dispatch]);
}

function useDiagnosticsHotKey() {
  const dispatch = useAppDispatch();
  const showDiagnostics = useAppSelector(devicePanelSelectors.selectShowDiagnostics);
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (isDiagnosticsKey(event)) dispatch(setShowDiagnostics(!showDiagnostics));
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [dispatch, showDiagnostics]);
}

function RawDataLayout() {
  const deviceToLink = useAppSelector(devicePanelSelectors.selectDeviceToLink);
  const activeRecording = useAppSelector(devicePanelSelectors.selectActiveRecording);
  const [aboutOpen, setAboutOpen] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  return (
    <div className="flex h-screen overflow-hidden bg-gray-50">
      <NavigationSidebar deviceToLink={deviceToLink} onInfoClick={() => setAboutOpen(true)} onSettingsClick={() => setSettingsOpen(true)} />
      <ScrollArea className="p-6 [scrollbar-gutter:stable_both-edges]">
        {/* Outside the screen's own part boundaries: the sidebar stays for a detach. */}
        <ErrorBoundary name="RawDataScreen">
          <RawDataScreen />
        </ErrorBoundary>
      </ScrollArea>
      <AboutModal isOpen={aboutOpen} onClose={() => setAboutOpen(false)} />
      <SettingsModal isOpen={settingsOpen} onClose={() => setSettingsOpen(false)} activeRecording={activeRecording} />
    </div>
  );
}

export function AppRoot() {
  useStartup();
  useDevicePolling();
  useDiagnosticsHotKey();
  const deviceToLink = useAppSelector(devicePanelSelectors.selectDeviceToLink);
  const deviceMode = useAppSelector(devicePanelSelectors.selectDeviceMode);
  // The last resort, for a fault outside the screens' own boundaries: a message instead of an empty window.
  return <ErrorBoundary name="AppRoot">{!deviceToLink ? <WelcomeScreen /> : deviceMode === "metric" ? <MetricScreen /> : <RawDataLayout />}</ErrorBoundary>;
}
