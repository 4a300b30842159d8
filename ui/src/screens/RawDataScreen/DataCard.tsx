import { devicePanelSelectors } from "../../store/devicePanelSlice";
import { useAppSelector } from "../../store/hooks";
import { LiveDataPanel } from "./LiveData/LiveDataPanel";
import { LoadingDots } from "./LoadingDots";

export const WAIT_TEXTS = {
  attaching: "Wait for attachment process to complete",
  data: "Waiting for data",
  tooltipAttaching: "Attachment process in progress",
} as const;

function Waiting({ text }: { text: string }) {
  return (
    <p className="text-sm text-gray-500">
      {text}
      <LoadingDots />
    </p>
  );
}

/** The newest packet, or what is awaited; the one part of the screen that every batch redraws. */
export function DataCard({ attaching, ready }: { attaching: boolean; ready: boolean }) {
  const newest = useAppSelector(devicePanelSelectors.selectRecordingData);
  return (
    <div data-testid="data-card" className="rounded-lg border border-gray-200 p-4">
      <h3 className="mb-3 text-lg font-semibold text-gray-900">Data</h3>
      {attaching ? <Waiting text={WAIT_TEXTS.attaching} /> : ready ? <LiveDataPanel data={newest} /> : <Waiting text={WAIT_TEXTS.data} />}
    </div>
  );
}
