// The top bar's cloud account control. Its panel is a part of the bundle of its own, fetched when
// the trader first opens it: the window's first screen does without.
import { lazy, Suspense, useEffect, useRef, useState } from "react";
import { useTerminal, useTerminalStore } from "../terminal/react/storeContext";

const AccountPanel = lazy(() => import("./AccountPanel").then((m) => ({ default: m.AccountPanel })));

/** The top bar's control: the signed-in e-mail (with a mark when the last sync failed) or "Cloud sign in". */
export function CloudAccountControl() {
  const status = useTerminal((s) => s.cloudStatus);
  const hasCloud = useTerminal((s) => s.cloud !== null);
  const terminal = useTerminalStore();
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    void terminal.getState().refreshCloudStatus();
    const onPointer = (e: PointerEvent) => {
      if (box.current && e.target instanceof Node && !box.current.contains(e.target)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") setOpen(false);
    };
    document.addEventListener("pointerdown", onPointer);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("pointerdown", onPointer);
      document.removeEventListener("keydown", onKey);
    };
  }, [open, terminal]);
  if (!hasCloud) return null;
  const signedIn = status?.connected === true;
  return (
    <div className="cloud-account" ref={box}>
      <button
        type="button"
        className={signedIn ? "badge cloud on" : "badge cloud"}
        data-testid="cloud-account"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        {signedIn ? (
          <>
            <span aria-hidden="true">☁</span> {status.email}
            {status.lastError !== undefined && (
              <span className="sync-error-dot" role="img" aria-label="Cloud sync error" title="Cloud sync error" data-testid="cloud-sync-error" />
            )}
          </>
        ) : (
          "Cloud sign in"
        )}
      </button>
      {open && (
        <Suspense fallback={null}>
          <AccountPanel />
        </Suspense>
      )}
    </div>
  );
}
