import { memo, useCallback, useEffect, useState } from "react";
import { AboutModal } from "../../dialogs/AboutModal/AboutModal";
import { SettingsModal } from "../../dialogs/SettingsModal/SettingsModal";
import { useMetricSession } from "../../hooks/useMetricSession";
import { devicePanelSelectors } from "../../store/devicePanelSlice";
import { useAppSelector } from "../../store/hooks";
import { BleDevToolPanel } from "../../tools/BleDevToolPanel/BleDevToolPanel";
import type { SavedDevice } from "../../types";
import { ErrorBoundary } from "../../widgets/ErrorBoundary";
import { RecordingControl, type RecordingControlProps } from "../../widgets/RecordingControl";
import { useRecordingTimer } from "../../widgets/recordingTime";
import { useToggleGuard } from "../../widgets/useToggleGuard";
import { NavigationSidebar } from "../NavigationSidebar/NavigationSidebar";
import { ContactQualityPanel } from "./ContactQuality";
import { DataBox } from "./DataBox";
import { DiagnosticLog } from "./DiagnosticLog";
import { MetricHeader } from "./MetricHeader";
import { displayedStatus, isLive } from "../../store/metricStatus";
import { useAttachWhileShown } from "./useAttachWhileShown";
import { ScrollArea } from "../../widgets/ScrollArea";

// The session's view changes with every draw of its events (a few a second) and the
// recording time every second: the parts that show neither render only when their own
// props change.
const Sidebar = memo(NavigationSidebar);
const Header = memo(MetricHeader);
const Settings = memo(SettingsModal);
const About = memo(AboutModal);
const ContactPanel = memo(ContactQualityPanel);
const Log = memo(DiagnosticLog);
const DevTools = memo(BleDevToolPanel);

/** The recording control with its own clock, so that a second renders it alone. */
const TimedRecordingControl = memo(function TimedRecordingControl(props: Omit<RecordingControlProps, "recordingTime">) {
  const recordingTime = useRecordingTimer(props.isRecording);
  return <RecordingControl {...props} recordingTime={recordingTime} />;
});

/** The screen of a KR28 headset attached in metric mode; a new device gets a fresh session. */
export function MetricScreen() {
  const device = useAppSelector(devicePanelSelectors.selectDeviceToLink);
  return <MetricSessionScreen key={device?.id ?? ""} device={device} />;
}

function MetricSessionScreen({ device }: { device: SavedDevice | null }) {
  const outputDirectory = useAppSelector(devicePanelSelectors.selectOutputDirectory);
  const showDiagnostics = useAppSelector(devicePanelSelectors.selectShowDiagnostics);
  const storeEnableLsl = useAppSelector((s) => s.devicePanel.enableLsl);
  const session = useMetricSession();
  const deviceId = device?.id ?? "";
  const displayName = device?.name || deviceId;
  useAttachWhileShown(session, deviceId);

  const [sessionName, setSessionName] = useState(displayName);
  useEffect(() => setSessionName(displayName), [displayName]);
  const [aboutOpen, setAboutOpen] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const openAbout = useCallback(() => setAboutOpen(true), []);
  const closeAbout = useCallback(() => setAboutOpen(false), []);
  const openSettings = useCallback(() => setSettingsOpen(true), []);
  const closeSettings = useCallback(() => setSettingsOpen(false), []);

  const status = session.connectionStatus;
  const recording = status === "recording";
  const { startSession, endSession } = session;
  const toggle = useCallback(async () => {
    if (recording) await endSession(deviceId);
    else await startSession(deviceId, outputDirectory, sessionName || displayName);
  }, [recording, endSession, startSession, deviceId, outputDirectory, sessionName, displayName]);
  const { running: toggling, onToggle } = useToggleGuard(toggle);
  const canRecord = isLive(status) && !toggling;

  return (
    <div data-testid="metric-screen" className="flex h-screen overflow-hidden bg-gray-50">
      <Sidebar deviceToLink={device} onInfoClick={openAbout} onSettingsClick={openSettings} />
      <ScrollArea className="p-6">
        <div className="mx-auto max-w-5xl space-y-6 rounded-xl bg-white p-6 shadow-sm">
          <ErrorBoundary name="MetricHeader">
            <Header
              displayName={displayName}
              protocol={device?.protocol}
              status={displayedStatus(status)}
              lslOn={device && typeof device.enableLsl === "boolean" ? device.enableLsl : storeEnableLsl}
              interpolationOn={device?.enableInterpolation === true}
            />
          </ErrorBoundary>
          {session.error !== null && (
            <div role="alert" className="flex items-start justify-between gap-3 rounded-lg border border-red-200 bg-red-50 p-3 text-sm text-red-700">
              <span>{session.error}</span>
              <button type="button" aria-label="Dismiss error" onClick={session.clearError} className="cursor-pointer font-bold text-red-500 hover:text-red-700">
                ✕
              </button>
            </div>
          )}
          <TimedRecordingControl
            sessionName={sessionName}
            onSessionNameChange={setSessionName}
            isRecording={recording}
            canRecord={canRecord}
            onToggle={onToggle}
          />
          <ErrorBoundary name="MetricData">
            {(isLive(status) || session.latestSensorQuality !== null) && <ContactPanel data={session.latestSensorQuality} />}
            <DataBox status={status} latestP2Data={session.latestP2Data} packetCount={session.packetCount} />
            {showDiagnostics && (
              <>
                <Log entries={session.statusLog} onClear={session.clearLog} />
                <DevTools deviceId={deviceId} isConnected={isLive(status)} />
              </>
            )}
          </ErrorBoundary>
        </div>
      </ScrollArea>
      <Settings isOpen={settingsOpen} onClose={closeSettings} activeRecording={null} />
      <About isOpen={aboutOpen} onClose={closeAbout} />
    </div>
  );
}
