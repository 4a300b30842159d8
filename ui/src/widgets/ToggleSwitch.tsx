import type { ChangeEvent } from "react";

// Whole class names, so the style sheet generator finds every one.
const COLORS: Record<string, string> = {
  blue: "peer-checked:bg-blue-600 peer-focus:ring-blue-300",
  red: "peer-checked:bg-red-600 peer-focus:ring-red-300",
  green: "peer-checked:bg-green-600 peer-focus:ring-green-300",
  purple: "peer-checked:bg-purple-600 peer-focus:ring-purple-300",
  yellow: "peer-checked:bg-yellow-400 peer-focus:ring-yellow-300",
  teal: "peer-checked:bg-teal-600 peer-focus:ring-teal-300",
  orange: "peer-checked:bg-orange-500 peer-focus:ring-orange-300",
  dark: "peer-checked:bg-gray-900 peer-focus:ring-gray-300",
};

const SIZES: Record<string, { track: string; knob: string }> = {
  sm: { track: "w-9 h-5", knob: "after:h-4 after:w-4 peer-checked:after:translate-x-4" },
  md: { track: "w-11 h-6", knob: "after:h-5 after:w-5 peer-checked:after:translate-x-5" },
  lg: { track: "w-14 h-7", knob: "after:h-6 after:w-6 peer-checked:after:translate-x-7" },
  xl: { track: "w-16 h-8", knob: "after:h-7 after:w-7 peer-checked:after:translate-x-8" },
};

export interface ToggleSwitchProps {
  label?: string;
  checked?: boolean;
  onChange?: (event: ChangeEvent<HTMLInputElement>) => void;
  color?: string;
  size?: string;
  className?: string;
  disabled?: boolean;
}

export function ToggleSwitch({ label, checked = false, onChange, color = "blue", size = "md", className = "", disabled = false }: ToggleSwitchProps) {
  const colors = Object.hasOwn(COLORS, color) ? COLORS[color] : COLORS.blue;
  const dims = Object.hasOwn(SIZES, size) ? SIZES[size] : SIZES.md;
  return (
    <label
      className={`inline-flex items-center ${disabled ? "cursor-not-allowed opacity-50" : "cursor-pointer"} ${className}`}
    >
      <input type="checkbox" className="peer sr-only" checked={checked} onChange={onChange} disabled={disabled} />
      <div
        className={`relative shrink-0 rounded-full bg-gray-200 peer-focus:ring-4 after:absolute after:start-0.5 after:top-0.5 after:rounded-full after:bg-white after:transition-all after:content-[''] ${dims.track} ${dims.knob} ${colors}`}
      />
      {label && <span className="ms-3 text-sm font-medium text-gray-900">{label}</span>}
    </label>
  );
}
