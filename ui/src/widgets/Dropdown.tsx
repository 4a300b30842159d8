import { useEffect, useRef, useState, type ReactNode } from "react";
import { ChevronDown, X, type LucideIcon } from "lucide-react";

export interface DropdownItem {
  label: ReactNode;
  isRadio?: boolean;
  checked?: boolean;
  icon?: LucideIcon;
  onClick?: () => void;
  onDelete?: () => void;
}

export interface DropdownProps {
  label: ReactNode;
  items: DropdownItem[];
  size?: "sm" | "base" | "lg";
  variant?: "primary" | "secondary";
  disabled?: boolean;
  tooltip?: string;
  title?: string;
}

const SIZES = { sm: "text-sm px-3 py-2", base: "text-base px-5 py-2.5", lg: "text-lg px-5 py-3" };
const VARIANTS = {
  primary: "bg-blue-700 text-white",
  secondary: "bg-white text-gray-900 border border-gray-300",
};

export function Dropdown({ label, items, size = "base", variant = "primary", disabled = false, tooltip = "", title = "Select an option" }: DropdownProps) {
  const [open, setOpen] = useState(false);
  const [hovered, setHovered] = useState(false);
  const root = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const onPress = (event: MouseEvent) => {
      if (root.current && !root.current.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", onPress);
    return () => document.removeEventListener("mousedown", onPress);
  }, [open]);

  const choose = (item: DropdownItem) => {
    item.onClick?.();
    setOpen(false);
  };

  return (
    <div ref={root} className="relative w-full">
      <div className="mb-1 text-xs text-gray-500">{title}</div>
      <button
        type="button"
        onClick={() => !disabled && setOpen((o) => !o)}
        onMouseEnter={() => setHovered(true)}
        onMouseLeave={() => setHovered(false)}
        aria-disabled={disabled}
        className={`flex w-full items-center justify-between rounded-lg ${SIZES[size] ?? SIZES.base} ${VARIANTS[variant] ?? VARIANTS.primary} ${
          disabled ? "cursor-not-allowed opacity-50" : "cursor-pointer"
        }`}
      >
        <span className="min-w-0 truncate" title={typeof label === "string" ? label : undefined}>
          {label}
        </span>
        <ChevronDown size={16} className="ml-2 shrink-0" aria-hidden />
      </button>
      {disabled && hovered && tooltip && (
        <div className="absolute top-full left-0 z-50 mt-1 rounded bg-white p-2 text-sm shadow">{tooltip}</div>
      )}
      {open && !disabled && (
        <ul role="listbox" className="absolute top-full left-0 z-50 mt-1 w-full rounded-lg border border-gray-200 bg-white py-1 shadow">
          {items.map((item, index) =>
            item.isRadio ? (
              <li key={index} className="px-3 py-2 hover:bg-gray-100">
                <label className="flex cursor-pointer items-center gap-2 text-sm">
                  <input
                    type="radio"
                    id={`radio-${index}`}
                    name="dropdown-radio"
                    checked={Boolean(item.checked)}
                    onChange={() => choose(item)}
                  />
                  {item.label}
                </label>
              </li>
            ) : (
              <li key={index} role="option" aria-selected={false} onClick={() => choose(item)} className="flex cursor-pointer items-center gap-2 px-3 py-2 text-sm hover:bg-gray-100">
                {item.icon && <item.icon size={16} />}
                <span className="flex-1">{item.label}</span>
                {item.onDelete && (
                  <button
                    type="button"
                    aria-label="Delete"
                    onClick={(event) => {
                      event.stopPropagation();
                      item.onDelete?.();
                    }}
                  >
                    <X size={12} />
                  </button>
                )}
              </li>
            ),
          )}
        </ul>
      )}
    </div>
  );
}
