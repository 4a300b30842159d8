import { useEffect, useLayoutEffect, useRef, type ReactNode } from "react";
import { CloseButton } from "./CloseButton";
import { markModalOpen } from "./modalPresence";

const SIZES: Record<string, string> = { sm: "max-w-md", base: "max-w-2xl", lg: "max-w-4xl" };

export interface ModalProps {
  isOpen: boolean;
  onClose?: () => void;
  title?: ReactNode;
  size?: string;
  footer?: ReactNode;
  showCloseButton?: boolean;
  closeOnOverlayClick?: boolean;
  className?: string;
  children?: ReactNode;
}

export function Modal({
  isOpen,
  onClose,
  title,
  size = "base",
  footer,
  showCloseButton = true,
  closeOnOverlayClick = true,
  className = "",
  children,
}: ModalProps) {
  const panel = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  close.current = onClose;

  // Before the first paint of the dialog, so no tooltip is drawn over it even once.
  useLayoutEffect(() => (isOpen ? markModalOpen() : undefined), [isOpen]);

  useEffect(() => {
    if (!isOpen || !closeOnOverlayClick) return;
    // The press, not the click: a drag that starts in the panel and ends outside keeps it open.
    const onPress = (event: MouseEvent) => {
      if (panel.current && !panel.current.contains(event.target as Node)) close.current?.();
    };
    document.addEventListener("mousedown", onPress);
    return () => document.removeEventListener("mousedown", onPress);
  }, [isOpen, closeOnOverlayClick]);

  if (!isOpen) return null;
  const width = Object.hasOwn(SIZES, size) ? SIZES[size] : size;
  // A width among the caller's classes replaces the fill; both would leave the choice to the style sheet's order.
  const fill = /(^|\s)w-/.test(className) ? "" : "w-full";
  const hasHeader = title !== undefined || showCloseButton;
  return (
    <>
      <div className="fixed inset-0 z-40 bg-gray-500/75" aria-hidden />
      <div className="fixed inset-0 z-50 flex items-center justify-center p-4 sm:p-6">
        <div
          ref={panel}
          role="dialog"
          aria-modal="true"
          aria-labelledby={title !== undefined ? "modal-title" : undefined}
          className={`flex max-h-full flex-col rounded-lg bg-white shadow-xl ${fill} ${width} ${className}`}
        >
          {hasHeader && (
            <div className="flex items-center justify-between border-b border-gray-200 px-5 py-4">
              {title !== undefined ? (
                <h3 id="modal-title" className="text-lg font-semibold text-gray-900">
                  {title}
                </h3>
              ) : (
                <span />
              )}
              {showCloseButton && <CloseButton onClick={onClose} srOnlyText="Close modal" />}
            </div>
          )}
          <div className="overflow-y-auto p-5">{children}</div>
          {footer !== undefined && <div className="border-t border-gray-200 px-5 py-4">{footer}</div>}
        </div>
      </div>
    </>
  );
}
