import { memo, useEffect, useState } from "react";
import { useDeviceConnection } from "../../hooks/useDeviceConnection";
import { useBatteryPolling, useFirmwareVersion } from "../../hooks/useDeviceReports";
import { DevToolPanel } from "../../tools/DevToolPanel/DevToolPanel";
import { devicePanelSelectors } from "../../store/devicePanelSlice";
import { useAppSelector } from "../../store/hooks";
import { ErrorBoundary } from "../../widgets/ErrorBoundary";
import { RecordingControl } from "../../widgets/RecordingControl";
import { useRecordingTimer } from "../../widgets/recordingTime";
import { SignalQualityOverview } from "./SignalQuality/SignalQualityOverview";
import { ActivityCard } from "./ActivityCard";
import { DataCard, WAIT_TEXTS } from "./DataCard";
import { NoDevicePlaceholder } from "./NoDevicePlaceholder";
import { RawDataHeader } from "./RawDataHeader";
import { isLive, shownStatus } from "./shownStatus";
import { useAttachAnnouncement, useAttachOnOpen } from "./useAttachOnOpen";
import { useDataStallWatchdog } from "./useDataStallWatchdog";
import { useOsDisconnect } from "./useOsDisconnect";
import { useRecordingToggle } from "./useRecordingToggle";
import { log } from "../../log";

// Batches come every 300 ms and change only the newest packet: what does not show it keeps its render.
const QualityCard = memo(SignalQualityOverview);
const Recording = memo(RecordingControl);
const Header = memo(RawDataHeader);

function useStatusLog(selected: ReturnType<typeof devicePanelSelectors.selectSelectedDevice>, listed: { status: string; osStatus: string; connectionState: string } | undefined) {
  useEffect(() => {
    if (!selected) return;
    const live = listed ?? selected;
    log.debug("[RawDataScreen] Current device status:", {
      id: selected.id,
      name: selected.name,
      selectedDeviceStatus: selected.status,
      currentDeviceStatus: live.status,
      osStatus: live.osStatus,
      connectionState: live.connectionState,
    });
  }, [selected, listed]);
}

export function RawDataScreen() {
  const selected = useAppSelector(devicePanelSelectors.selectSelectedDevice);
  const deviceId = selected?.id;
  const listed = useAppSelector((s) => (deviceId ? s.devicePanel.availableDevices.find((d) => d.id === deviceId) : undefined));
  const hasPacket = useAppSelector((s) => s.devicePanel.recordingData != null);
  const activeRecording = useAppSelector(devicePanelSelectors.selectActiveRecording);
  const signalDataQuality = useAppSelector(devicePanelSelectors.selectSignalDataQuality);
  const showDiagnostics = useAppSelector(devicePanelSelectors.selectShowDiagnostics);
  const deviceMode = useAppSelector(devicePanelSelectors.selectDeviceMode);
  const storeEnableLsl = useAppSelector((s) => s.devicePanel.enableLsl);

  const connection = useDeviceConnection();
  const [sessionName, setSessionName] = useState("");
  useEffect(() => setSessionName(selected?.name ?? ""), [selected?.name]);

  useOsDisconnect(selected, connection);
  useAttachOnOpen(deviceId, connection.connect);
  useAttachAnnouncement(selected?.status);
  useBatteryPolling(deviceId);
  useFirmwareVersion(deviceId);
  useStatusLog(selected, listed);
  const dataStopped = useDataStallWatchdog();
  const { onToggle, stopping } = useRecordingToggle(deviceId, sessionName, connection.startRecording, connection.stopRecording);

  const status = shownStatus(selected, listed);
  const recording = Boolean(activeRecording) || stopping;
  const ready = hasPacket && isLive(status) && !dataStopped;
  const recordingTime = useRecordingTimer(recording);

  if (!deviceId || !selected) return <NoDevicePlaceholder />;

  const tooltip = status === "connecting" ? WAIT_TEXTS.tooltipAttaching : hasPacket && isLive(status) ? "" : WAIT_TEXTS.data;
  return (
    <section data-testid="raw-data-screen" className="space-y-6 rounded-xl bg-white p-6 shadow-sm">
      {/* Each part has its own boundary; the recording control has none, so a fault elsewhere never takes Stop away. */}
      <ErrorBoundary name="RawDataHeader">
        <Header device={selected} status={status} storeEnableLsl={storeEnableLsl} deviceMode={deviceMode} />
      </ErrorBoundary>
      <Recording
        sessionName={sessionName}
        onSessionNameChange={setSessionName}
        isRecording={recording}
        // A running recording can always be stopped, whatever the data does.
        canRecord={ready || recording}
        recordingTime={recordingTime}
        onToggle={onToggle}
        tooltipContent={tooltip}
      />
      <ErrorBoundary name="DataCard">
        <DataCard attaching={status === "connecting"} ready={ready} />
      </ErrorBoundary>
      {showDiagnostics && (
        <ErrorBoundary name="DevToolPanel">
          <DevToolPanel deviceId={deviceId} isConnected={isLive(status)} />
        </ErrorBoundary>
      )}
      <div>
        <h3 className="mb-3 text-lg font-semibold text-gray-900">EEG Signal Overview</h3>
        {/* Side by side on wide windows, the quality card the wider: it keeps room for both rings and its legend. */}
        <div className="grid grid-cols-1 items-start gap-6 xl:grid-cols-[minmax(0,3fr)_minmax(0,2fr)]">
          <ErrorBoundary name="SignalQualityOverview">
            <QualityCard dataQuality={signalDataQuality} />
          </ErrorBoundary>
          <ErrorBoundary name="ActivityCard">
            <ActivityCard active={ready} />
          </ErrorBoundary>
        </div>
      </div>
    </section>
  );
}
