import { memo, useState } from "react";
import { BrainActivityLine } from "./BrainActivityLine";
import { SessionLog } from "./SessionLog";

/** Brain-activity line or session log, switched by the header button; starts on the line. */
export const ActivityCard = memo(function ActivityCard({ active }: { active: boolean }) {
  const [showLogs, setShowLogs] = useState(false);
  return (
    <div className="rounded-lg border border-gray-200 bg-white p-4">
      <div className="mb-3 flex items-center justify-between gap-2">
        <h4 className="font-medium text-gray-900">{showLogs ? "Session Activity" : "Brain Activity"}</h4>
        <button
          type="button"
          onClick={() => setShowLogs(!showLogs)}
          className="cursor-pointer rounded-lg bg-indigo-50 px-3 py-1 text-xs font-medium text-indigo-700 hover:bg-indigo-100"
        >
          {showLogs ? "View Brain Waves" : "View Logs"}
        </button>
      </div>
      {showLogs ? <SessionLog /> : <BrainActivityLine active={active} />}
    </div>
  );
});
