import { useEffect, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from "react";

/** A modal dialog: Escape and the close icon cancel. */
export function Dialog({
  title,
  onCancel,
  closeLabel,
  children,
  testId,
  className,
  closeOnBackdrop = false,
}: {
  title: string;
  onCancel: () => void;
  closeLabel: string;
  children: ReactNode;
  testId?: string;
  className?: string;
  /** A click on the dim area around the dialog cancels too. */
  closeOnBackdrop?: boolean;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const cancel = useRef(onCancel);
  useEffect(() => {
    cancel.current = onCancel;
  }, [onCancel]);
  // Focus goes in once, when the dialog opens; typing must not pull it back.
  useEffect(() => {
    ref.current?.querySelector<HTMLElement>("input, textarea, select, button.primary")?.focus();
  }, []);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.stopPropagation();
        cancel.current();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
  return (
    <div
      className="backdrop"
      data-dialog=""
      onClick={closeOnBackdrop ? (e) => e.target === e.currentTarget && cancel.current() : undefined}
      data-testid={testId === undefined ? undefined : `${testId}-backdrop`}
    >
      <div className={className === undefined ? "dialog" : `dialog ${className}`} role="dialog" aria-modal="true" aria-label={title} ref={ref} data-testid={testId}>
        <header>
          <h2>{title}</h2>
          <button type="button" className="icon" aria-label={closeLabel} title={closeLabel} onClick={onCancel}>
            ×
          </button>
        </header>
        {children}
      </div>
    </div>
  );
}

/**
 * A pop-up anchored under its button and kept inside the window. Escape or a press
 * outside it (and outside any dialog) closes it.
 */
export function Popover({
  anchor,
  onClose,
  label,
  children,
  testId,
}: {
  anchor: RefObject<HTMLElement | null>;
  onClose: () => void;
  label: string;
  children: ReactNode;
  testId?: string;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);
  useLayoutEffect(() => {
    const a = anchor.current?.getBoundingClientRect();
    const el = ref.current;
    if (!a || !el) return;
    const w = el.offsetWidth;
    const h = el.offsetHeight;
    const left = Math.max(8, Math.min(a.right - w, window.innerWidth - w - 8));
    const below = a.bottom + 4;
    const top = below + h > window.innerHeight - 8 ? Math.max(8, a.top - h - 4) : below;
    setPos({ left, top });
  }, [anchor]);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") onClose();
    };
    const onDown = (e: PointerEvent) => {
      const target = e.target as Element | null;
      if (!target) return;
      if (ref.current?.contains(target) || anchor.current?.contains(target)) return;
      if (target.closest("[data-dialog]")) return;
      onClose();
    };
    window.addEventListener("keydown", onKey);
    window.addEventListener("pointerdown", onDown, true);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("pointerdown", onDown, true);
    };
  }, [anchor, onClose]);
  return (
    <div
      className="popover"
      role="dialog"
      aria-label={label}
      ref={ref}
      data-testid={testId}
      style={pos ? { left: pos.left, top: pos.top } : { left: -9999, top: 0 }}
    >
      {children}
    </div>
  );
}
