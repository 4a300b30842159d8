// The settings: where recordings go and how much the logger writes.
import { useAppDispatch, useAppSelector } from "../../store/hooks";
import { devicePanelSelectors, setOutputDirectory } from "../../store/devicePanelSlice";
import { saveConfig } from "../../store/devicePanelThunks";
import { useLogLevel } from "../../hooks/useLogLevel";
import { DirectoryPicker } from "./DirectoryPicker";

function LoggingBlock() {
  const { currentLogLevel, updateLogLevel, LOG_LEVELS } = useLogLevel();
  return (
    <div className="flex items-center justify-between gap-4 rounded-lg bg-gray-100 p-4">
      <div>
        <h4 className="font-medium text-gray-900">Verbose Logging</h4>
        <p className="text-sm text-gray-600">Enable detailed logging to help find issues</p>
        {currentLogLevel === "TRACE" && (
          <p className="mt-1 text-sm text-gray-600">
            <strong>Note:</strong> Trace mode is for temporary use during debugging
          </p>
        )}
      </div>
      <select
        aria-label="Log level"
        value={currentLogLevel}
        onChange={(event) => void updateLogLevel(event.target.value)}
        className="cursor-pointer rounded-lg border border-gray-300 bg-white px-3 py-2 text-sm text-gray-900"
      >
        {LOG_LEVELS.map((level) => (
          <option key={level} value={level}>
            {level}
          </option>
        ))}
      </select>
    </div>
  );
}

export function SettingsPanel({ activeRecording = false }: { activeRecording?: boolean | null }) {
  const dispatch = useAppDispatch();
  const outputDirectory = useAppSelector(devicePanelSelectors.selectOutputDirectory);
  const select = (path: string) => {
    dispatch(setOutputDirectory(path));
    void dispatch(saveConfig({ saveToPath: path }));
  };
  return (
    <div className="flex flex-col gap-6">
      <DirectoryPicker label="Save recordings to" selectedPath={outputDirectory} onSelect={select} disabled={Boolean(activeRecording)} />
      <LoggingBlock />
    </div>
  );
}
