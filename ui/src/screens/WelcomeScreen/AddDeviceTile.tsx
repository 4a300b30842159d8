import { Plus } from "lucide-react";
import { Tooltip } from "../../widgets/Tooltip";

export const ALL_ADDED = "All available devices have already been added";

export function AddDeviceTile({ onClick, disabled }: { onClick: () => void; disabled: boolean }) {
  const tile = (
    <button
      type="button"
      data-testid="add-device-tile"
      aria-disabled={disabled}
      onClick={(event) => {
        event.stopPropagation();
        if (!disabled) onClick();
      }}
      className={`flex h-[300px] w-full flex-col items-center justify-center gap-3 rounded-xl border-2 p-6 text-center ${
        disabled
          ? "cursor-not-allowed border-gray-200 bg-gray-100 opacity-60"
          : "cursor-pointer border-dashed border-gray-300 bg-white shadow-flat-sm hover:border-blue-500 hover:shadow-flat-md"
      }`}
    >
      <span className={`flex h-12 w-12 items-center justify-center rounded-full ${disabled ? "bg-gray-200 text-gray-400" : "bg-blue-100 text-blue-600"}`}>
        <Plus size={24} />
      </span>
      <span className={`text-lg font-semibold ${disabled ? "text-gray-400" : "text-gray-900"}`}>Add New Device</span>
      <span className={`max-w-[180px] text-sm ${disabled ? "text-gray-400" : "text-gray-500"}`}>
        Select a device already paired with your computer to begin recording
      </span>
    </button>
  );
  if (!disabled) return tile;
  return (
    <Tooltip content={ALL_ADDED} placement="right">
      {tile}
    </Tooltip>
  );
}
