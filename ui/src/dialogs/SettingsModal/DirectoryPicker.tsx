// A folder field: the native folder chooser, its answer delivered 500 ms after
// the last choice.
import { Folder } from "lucide-react";
import { useDebounce } from "../../hooks/useDebounce";
import { dialogService } from "../../services/ShellClient";
import { log } from "../../log";

export const FOLDER_CHOICE_DELAY_MS = 500;

export interface DirectoryPickerProps {
  onSelect: (path: string) => void;
  selectedPath: string;
  label: string;
  disabled?: boolean;
}

export function DirectoryPicker({ onSelect, selectedPath, label, disabled = false }: DirectoryPickerProps) {
  const deliver = useDebounce(onSelect, FOLDER_CHOICE_DELAY_MS);

  const choose = async () => {
    if (disabled) return;
    try {
      const answer = await dialogService.open({ directory: true, multiple: false, ...(selectedPath ? { defaultPath: selectedPath } : {}) });
      const path = Array.isArray(answer) ? answer[0] : answer;
      if (typeof path === "string" && path !== "") deliver(path);
    } catch (error) {
      log.error("Failed to open the folder dialog:", error);
    }
  };

  return (
    <div className="w-full">
      <label className="mb-2 block text-sm font-medium text-gray-900">{label}</label>
      <button
        type="button"
        aria-label={label}
        aria-disabled={disabled}
        onClick={() => void choose()}
        title={selectedPath || undefined}
        className={`flex w-full items-center gap-2 rounded-lg border border-gray-300 bg-white px-4 py-2.5 text-left text-sm text-gray-900 ${
          disabled ? "cursor-not-allowed opacity-50" : "cursor-pointer hover:bg-gray-50"
        }`}
      >
        <Folder size={16} className="shrink-0 text-gray-500" aria-hidden />
        <span className="truncate">{selectedPath || "Choose directory..."}</span>
      </button>
    </div>
  );
}
