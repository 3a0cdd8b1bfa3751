// The header's snapshot menu: copy or save the framed chart picture, open the folder.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { insideShell } from "../../shell/shell";
import { errorText } from "../../terminal/errors";
import { useTerminalStore } from "../../terminal/react/storeContext";
import { copySnapshot, folderOf, openSnapshotFolder, readySnapshotPng, saveSnapshot, snapshotFileName, type SnapshotCaption } from "../snapshot";

interface Status {
  ok: boolean;
  text: string;
  folderLink: boolean;
}

function isTypingTarget(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  return target.closest("input, textarea, select, .vn-sel, .vn-sel-menu") !== null;
}

export function SnapshotMenu({ caption }: { caption: () => SnapshotCaption }) {
  const [open, setOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState<Status | null>(null);
  const rootRef = useRef<HTMLDivElement>(null);
  const captionRef = useRef(caption);
  useLayoutEffect(() => {
    captionRef.current = caption;
  });
  const shell = insideShell();
  const store = useTerminalStore();

  useEffect(() => {
    if (status === null) return;
    const timer = setTimeout(() => setStatus(null), status.folderLink ? 6000 : 2500);
    return () => clearTimeout(timer);
  }, [status]);

  const act = useRef<(what: "copy" | "save") => Promise<void>>(() => Promise.resolve());
  const run = async (what: "copy" | "save") => {
    setOpen(false);
    setBusy(true);
    try {
      const c = captionRef.current();
      // Made once and handed over unawaited: the clipboard write must start inside this event.
      const image = readySnapshotPng(c, store.getState().chartSettings.hour12);
      if (what === "copy") {
        await copySnapshot(image);
        setStatus({ ok: true, text: "Chart image copied", folderLink: false });
      } else {
        const path = await saveSnapshot(await image, snapshotFileName(c));
        setStatus(
          path === null
            ? { ok: true, text: "Image downloaded", folderLink: false }
            : { ok: true, text: `Saved to ${folderOf(path)}`, folderLink: true },
        );
      }
    } catch (e) {
      setStatus({ ok: false, text: errorText(e), folderLink: false });
    } finally {
      setBusy(false);
    }
  };
  useLayoutEffect(() => {
    act.current = run;
  });

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.code !== "KeyS" || !(e.ctrlKey || e.metaKey) || !e.shiftKey || e.altKey || e.repeat) return;
      if (isTypingTarget(e.target)) return;
      e.preventDefault();
      void act.current("copy");
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: PointerEvent) => {
      if (rootRef.current && e.target instanceof Node && !rootRef.current.contains(e.target)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") setOpen(false);
    };
    document.addEventListener("pointerdown", onDown, true);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("pointerdown", onDown, true);
      document.removeEventListener("keydown", onKey);
    };
  }, [open]);

  const openFolder = () => {
    openSnapshotFolder().catch((e: unknown) => setStatus({ ok: false, text: errorText(e), folderLink: false }));
  };

  return (
    <div className="vn-snap" ref={rootRef}>
      <button
        type="button"
        className="icon"
        title="Chart screenshot (Ctrl+Shift+S copies)"
        aria-haspopup="menu"
        aria-expanded={open}
        disabled={busy}
        data-testid="snapshot-button"
        onClick={() => setOpen((o) => !o)}
      >
        <svg width="16" height="16" viewBox="0 0 16 16" aria-hidden="true">
          <path
            d="M5.5 3 6.5 1.8h3L10.5 3H13a1.5 1.5 0 0 1 1.5 1.5v7A1.5 1.5 0 0 1 13 13H3a1.5 1.5 0 0 1-1.5-1.5v-7A1.5 1.5 0 0 1 3 3z"
            fill="none"
            stroke="currentColor"
            strokeWidth="1.3"
          />
          <circle cx="8" cy="8" r="2.6" fill="none" stroke="currentColor" strokeWidth="1.3" />
        </svg>
        <span className="sr-only">Screenshot</span>
      </button>
      {open && (
        <div className="vn-snap__menu" role="menu">
          <button type="button" role="menuitem" onClick={() => void act.current("copy")}>
            Copy image <kbd>Ctrl+Shift+S</kbd>
          </button>
          <button type="button" role="menuitem" onClick={() => void act.current("save")}>
            {shell ? "Save image" : "Download image"}
          </button>
          {shell && (
            <button
              type="button"
              role="menuitem"
              onClick={() => {
                setOpen(false);
                openFolder();
              }}
            >
              Open screenshots folder
            </button>
          )}
        </div>
      )}
      {status !== null && (
        <div className={`vn-snap__status ${status.ok ? "is-ok" : "is-error"}`} role="status" data-testid="snapshot-status">
          <span>{status.text}</span>
          {status.folderLink && (
            <button type="button" className="ghost" onClick={openFolder}>
              Open folder
            </button>
          )}
        </div>
      )}
    </div>
  );
}
