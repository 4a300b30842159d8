import { X } from "lucide-react";

export function CloseButton({ onClick, srOnlyText }: { onClick?: () => void; srOnlyText?: string }) {
  return (
    <button
      type="button"
      onClick={onClick}
      className="cursor-pointer rounded-lg p-1.5 text-gray-400 hover:bg-gray-200 hover:text-gray-900"
    >
      <X size={20} aria-hidden />
      {srOnlyText && <span className="sr-only">{srOnlyText}</span>}
    </button>
  );
}
