// The drawings sync's state in the drawing toolbar of the window where the sync runs: local
// only, failing, saving or saved, with the age of the last sync. A click pulls at once.
import { useEffect, useState, useSyncExternalStore } from "react";
import { drawingsSync, syncButton, type SyncButtonState } from "../model/drawingsSync";

const ICONS: Record<SyncButtonState, string> = {
  local: "M8 19h12a4 4 0 0 0 0-8 6 6 0 0 0-11.5-1.5A4.5 4.5 0 0 0 8 19zM6 6l16 16",
  error: "M8 19h12a4 4 0 0 0 0-8 6 6 0 0 0-11.5-1.5A4.5 4.5 0 0 0 8 19zM14 10v4M14 16.5v.5",
  saving: "M8 19h12a4 4 0 0 0 0-8 6 6 0 0 0-11.5-1.5A4.5 4.5 0 0 0 8 19zM14 17v-6M11 13.5l3-3 3 3",
  synced: "M8 19h12a4 4 0 0 0 0-8 6 6 0 0 0-11.5-1.5A4.5 4.5 0 0 0 8 19zM11 14.5l2 2 4-4",
};

/** Ticks the age text on while the button is shown. */
function useNow(stepMs: number): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), stepMs);
    return () => clearInterval(timer);
  }, [stepMs]);
  return now;
}

export function DrawingsSyncButton() {
  const status = useSyncExternalStore(
    (l) => drawingsSync.subscribe(l),
    () => drawingsSync.drawingsSyncStatus(),
  );
  const now = useNow(30_000);
  if (!drawingsSync.registered()) return null;
  const { state, text } = syncButton(status, Math.max(now, status.lastSyncedAt ?? 0));
  const modifier = state === "local" || state === "error" ? ` vn-sync-btn--${state}` : "";
  return (
    <button
      type="button"
      className={`vn-toolbar__button vn-sync-btn${modifier}`}
      title={text}
      aria-label={text}
      data-sync-state={state}
      onClick={() => {
        if (status.account !== null) drawingsSync.requestDrawingsPull(0);
      }}
    >
      <svg width="20" height="20" viewBox="0 0 28 28" aria-hidden="true">
        <path d={ICONS[state]} fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" strokeLinejoin="round" />
      </svg>
    </button>
  );
}
