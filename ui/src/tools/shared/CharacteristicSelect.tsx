import type { DiscoveredCharacteristic } from "../../types";

export interface CharacteristicSelectProps {
  characteristics: readonly DiscoveredCharacteristic[];
  value: string;
  onChange: (uuid: string) => void;
  placeholder?: string;
  className?: string;
}

export function characteristicLabel(c: DiscoveredCharacteristic): string {
  return `${c.uuid} [${c.props}]`;
}

/** Shown for a choice that a later list no longer holds: the choice stays, so the drop-down must show it. */
export const NOT_LISTED = " [not listed]";

export function CharacteristicSelect({ characteristics, value, onChange, placeholder, className = "" }: CharacteristicSelectProps) {
  const unlisted = value !== "" && !characteristics.some((c) => c.uuid === value);
  return (
    <select
      value={value}
      onChange={(event) => onChange(event.target.value)}
      className={`w-full rounded border border-gray-300 bg-white p-1.5 font-mono text-xs ${className}`}
    >
      {placeholder !== undefined && <option value="">{placeholder}</option>}
      {unlisted && (
        <option value={value}>
          {value}
          {NOT_LISTED}
        </option>
      )}
      {characteristics.map((c, index) => (
        <option key={`${index}:${c.uuid}`} value={c.uuid}>
          {characteristicLabel(c)}
        </option>
      ))}
    </select>
  );
}
