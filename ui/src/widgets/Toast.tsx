import { useEffect, useRef, useState } from "react";
import { CircleAlert, CircleCheckBig, CircleX, TriangleAlert, X, type LucideIcon } from "lucide-react";
import type { Toast } from "../types";
import { useStackPlacement } from "./toastClearance";

type Icon = LucideIcon;

const KINDS: Record<string, { look: string; hover: string; icon: Icon }> = {
  default: { look: "bg-blue-100 text-blue-800", hover: "hover:bg-blue-200", icon: CircleAlert },
  success: { look: "bg-green-100 text-green-800", hover: "hover:bg-green-200", icon: CircleCheckBig },
  danger: { look: "bg-red-100 text-red-800", hover: "hover:bg-red-200", icon: CircleX },
  warning: { look: "bg-yellow-100 text-yellow-800", hover: "hover:bg-yellow-200", icon: TriangleAlert },
};

const SIZES: Record<string, string> = { sm: "p-2 text-xs", md: "p-4 text-sm", lg: "p-6 text-base" };

export const TOAST_AUTO_CLOSE_MS = 4000;
export const TOAST_SLIDE_OUT_MS = 300;

export interface ToastItemProps {
  type?: string;
  message: string;
  onClose?: () => void;
  onClick?: () => void;
  icon?: Icon;
  size?: string;
  autoClose?: number | false;
}

export function ToastItem({ type = "default", message, onClose, onClick, icon, size = "md", autoClose = false }: ToastItemProps) {
  const [visible, setVisible] = useState(true);
  const [closing, setClosing] = useState(false);
  const closed = useRef(onClose);
  closed.current = onClose;
  const kind = Object.hasOwn(KINDS, type) ? KINDS[type] : KINDS.default;
  const KindIcon = icon ?? kind.icon;

  useEffect(() => {
    if (!closing) return;
    const timer = setTimeout(() => {
      setVisible(false);
      closed.current?.();
    }, TOAST_SLIDE_OUT_MS);
    return () => clearTimeout(timer);
  }, [closing]);

  useEffect(() => {
    if (autoClose === false) return;
    const timer = setTimeout(() => setClosing(true), autoClose);
    return () => clearTimeout(timer);
  }, [autoClose]);

  if (!visible) return null;
  return (
    <div
      role="alert"
      onClick={onClick}
      className={`flex w-full max-w-xs cursor-pointer items-center rounded-lg shadow ${kind.look} ${
        Object.hasOwn(SIZES, size) ? SIZES[size] : SIZES.md
      } ${closing ? "animate-slideOut" : "animate-slideIn"}`}
    >
      <div className="inline-flex h-8 w-8 shrink-0 items-center justify-center">
        <KindIcon size={20} />
      </div>
      <div className="ms-3 font-normal">{message}</div>
      <button
        type="button"
        className={`ms-auto inline-flex h-8 w-8 shrink-0 cursor-pointer items-center justify-center rounded-lg ${kind.hover}`}
        onClick={(event) => {
          event.stopPropagation();
          setClosing(true);
        }}
      >
        <span className="sr-only">Close</span>
        <X size={12} aria-hidden />
      </button>
    </div>
  );
}

export interface ToastStackProps {
  toasts: readonly Toast[];
  /** Called once a toast has slid out, with its id. */
  onClose: (id: Toast["id"]) => void;
}

export function ToastStack({ toasts, onClose }: ToastStackProps) {
  const stack = useRef<HTMLDivElement>(null);
  const place = useStackPlacement(stack, toasts.length);
  return (
    <div ref={stack} data-testid="toasts" className="fixed right-4 z-50 flex flex-col gap-2" style={place}>
      {toasts.map((toast) => (
        <ToastItem
          key={toast.id}
          type={toast.type}
          message={toast.message}
          autoClose={TOAST_AUTO_CLOSE_MS}
          onClose={() => onClose(toast.id)}
        />
      ))}
    </div>
  );
}
