import { useRef } from "react";
import { formatRecordingTime } from "./recordingTime";
import { useKeepClearOfToasts } from "./toastClearance";
import { Tooltip } from "./Tooltip";
import type { ToggleClick } from "./useToggleGuard";

export interface RecordingControlProps {
  sessionName: string;
  onSessionNameChange: (name: string) => void;
  isRecording: boolean;
  canRecord: boolean;
  recordingTime: number;
  /** Gets the click, whose count tells a double click's second click apart. */
  onToggle: (click: ToggleClick) => void;
  tooltipContent?: string;
}

export function RecordingControl({
  sessionName,
  onSessionNameChange,
  isRecording,
  canRecord,
  recordingTime,
  onToggle,
  tooltipContent = "",
}: RecordingControlProps) {
  const control = useRef<HTMLDivElement>(null);
  useKeepClearOfToasts(control);
  const colour = canRecord ? "red" : "gray";
  const button = (
    <button
      type="button"
      onClick={onToggle}
      disabled={!canRecord}
      className={`flex flex-col items-center gap-1 ${canRecord ? "cursor-pointer" : "cursor-not-allowed"}`}
    >
      <span
        className={`flex h-14 w-14 items-center justify-center rounded-full ring-2 ${colour === "red" ? "ring-red-500" : "ring-gray-400"}`}
      >
        <span
          data-testid="record-shape"
          className={`transition-all duration-300 ${colour === "red" ? "bg-red-500" : "bg-gray-400"} ${
            isRecording ? "h-6 w-6 rounded-md" : "h-11 w-11 rounded-full"
          }`}
        />
      </span>
      <span className="text-xs font-medium text-gray-700">{isRecording ? "Stop Recording" : "Start Recording"}</span>
    </button>
  );
  return (
    <div ref={control} data-testid="recording-control" className="flex flex-col gap-4 rounded-lg bg-gray-50 p-4 md:flex-row md:items-center">
      <div className="flex-1">
        <label htmlFor="sessionName" className="mb-1 block text-sm font-medium text-gray-900">
          Session Name
        </label>
        <input
          id="sessionName"
          type="text"
          value={sessionName}
          onChange={(e) => onSessionNameChange(e.target.value)}
          placeholder="Enter a name for this recording session"
          disabled={isRecording}
          className="block w-full rounded-lg border border-gray-300 bg-white p-2.5 text-sm disabled:cursor-not-allowed disabled:bg-gray-100 disabled:text-gray-500"
        />
        <p className="mt-1 text-xs text-gray-500">
          {isRecording ? "Session name cannot be changed while recording" : "This name will be used for the recording file"}
        </p>
      </div>
      <div className="flex items-center gap-6">
        <div className="text-center">
          <div className="text-xs text-gray-500">Recording time</div>
          <div className="font-mono text-lg">{formatRecordingTime(recordingTime)}</div>
        </div>
        {tooltipContent ? (
          <div>
            <Tooltip content={tooltipContent} placement="bottom">
              {button}
            </Tooltip>
          </div>
        ) : (
          button
        )}
      </div>
    </div>
  );
}
