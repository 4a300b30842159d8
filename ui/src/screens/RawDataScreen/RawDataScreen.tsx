import { useEffect, useState } from "react";
import { useDeviceConnection } from "../../hooks/useDeviceConnection";
import { useBatteryPolling, useFirmwareVersion } from "../../hooks/useDeviceReports";
import { DevToolPanel } from "../../tools/DevToolPanel/DevToolPanel";
import { devicePanelSelectors } from "../../store/devicePanelSlice";
import { useAppSelector } from "../../store/hooks";
import { RecordingControl } from "../../widgets/RecordingControl";
import { useRecordingTimer } from "../../widgets/recordingTime";
import { LiveDataPanel } from "./LiveData/LiveDataPanel";
import { SignalQualityOverview } from "./SignalQuality/SignalQualityOverview";
import { ActivityCard } from "./ActivityCard";
import { LoadingDots } from "./LoadingDots";
import { NoDevicePlaceholder } from "./NoDevicePlaceholder";
import { RawDataHeader } from "./RawDataHeader";
import { isLive, shownStatus } from "./shownStatus";
import { useAttachAnnouncement, useAttachOnOpen } from "./useAttachOnOpen";
import { useDataStallWatchdog } from "./useDataStallWatchdog";
import { useOsDisconnect } from "./useOsDisconnect";
import { useRecordingToggle } from "./useRecordingToggle";

export const WAIT_TEXTS = {
  attaching: "Wait for attachment process to complete",
  data: "Waiting for data",
  tooltipAttaching: "Attachment process in progress",
} as const;

function useStatusLog(selected: ReturnType<typeof devicePanelSelectors.selectSelectedDevice>, listed: { status: string; osStatus: string; connectionState: string } | undefined) {
  useEffect(() => {
    if (!selected) return;
    const live = listed ?? selected;
    console.log("[RawDataScreen] Current device status:", {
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
  const recordingData = useAppSelector(devicePanelSelectors.selectRecordingData);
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
  const dataStopped = useDataStallWatchdog(recordingData);
  const { onToggle, stopping } = useRecordingToggle(deviceId, sessionName, connection);

  const status = shownStatus(selected, listed);
  const recording = Boolean(activeRecording) || stopping;
  const ready = Boolean(recordingData) && isLive(status) && !dataStopped;
  const recordingTime = useRecordingTimer(recording);

  if (!deviceId || !selected) return <NoDevicePlaceholder />;

  const tooltip = status === "connecting" ? WAIT_TEXTS.tooltipAttaching : recordingData && isLive(status) ? "" : WAIT_TEXTS.data;
  return (
    <section data-testid="raw-data-screen" className="space-y-6 rounded-xl bg-white p-6 shadow-sm">
      <RawDataHeader device={selected} status={status} storeEnableLsl={storeEnableLsl} deviceMode={deviceMode} />
      <RecordingControl
        sessionName={sessionName}
        onSessionNameChange={setSessionName}
        isRecording={recording}
        // A running recording can always be stopped, whatever the data does.
        canRecord={ready || recording}
        recordingTime={recordingTime}
        onToggle={onToggle}
        tooltipContent={tooltip}
      />
      <div data-testid="data-card" className="rounded-lg border border-gray-200 p-4">
        <h3 className="mb-3 text-lg font-semibold text-gray-900">Data</h3>
        {status === "connecting" ? (
          <p className="text-sm text-gray-500">
            {WAIT_TEXTS.attaching}
            <LoadingDots />
          </p>
        ) : ready ? (
          <LiveDataPanel data={recordingData} />
        ) : (
          <p className="text-sm text-gray-500">
            {WAIT_TEXTS.data}
            <LoadingDots />
          </p>
        )}
      </div>
      {showDiagnostics && <DevToolPanel deviceId={deviceId} isConnected={isLive(status)} />}
      <div>
        <h3 className="mb-3 text-lg font-semibold text-gray-900">EEG Signal Overview</h3>
        <div className="grid grid-cols-1 items-start gap-6 lg:grid-cols-2">
          <SignalQualityOverview dataQuality={signalDataQuality} />
          <ActivityCard active={ready} />
        </div>
      </div>
    </section>
  );
}
