import { memo } from "react";
import { clearDeviceLogs, devicePanelSelectors } from "../../store/devicePanelSlice";
import { useAppDispatch, useAppSelector } from "../../store/hooks";
import { SessionLogItem } from "./SessionLogItem";

/** The session activity log, oldest first; it reads the store itself, so data batches never redraw it. */
export const SessionLog = memo(function SessionLog() {
  const dispatch = useAppDispatch();
  const logs = useAppSelector(devicePanelSelectors.selectDeviceLogs);
  if (logs.length === 0) return <p className="py-8 text-center text-sm text-gray-500">No device logs available</p>;
  return (
    <div>
      <ul data-testid="session-log" className="max-h-64 divide-y divide-gray-200 overflow-y-auto rounded-lg border border-gray-200">
        {logs.map((log) => (
          <SessionLogItem key={log.id} log={log} />
        ))}
      </ul>
      <div className="mt-2 flex justify-end">
        <button
          type="button"
          onClick={() => dispatch(clearDeviceLogs())}
          className="cursor-pointer rounded-lg border border-gray-300 bg-white px-3 py-1 text-xs font-medium text-gray-700 hover:bg-gray-100"
        >
          Clear
        </button>
      </div>
    </div>
  );
});
