// A trade's screenshots: the chart as it is now, an image file or a pasted one, the viewer and
// delete. The pictures stay on this computer.

import { useEffect, useRef, useState, type ClipboardEvent } from "react";
import { insideShell, openJournalFolder } from "../shell/shell";
import { displayOrder, journalErrorText, SHOT_KIND_LABELS, type JournalContext } from "./context";
import { encodeJournalImage, imageFileToJournalImage } from "./encode";
import type { JournalTrade } from "./entries";
import { journalImages } from "./imageCache";
import { MAX_SHOTS_PER_TRADE, SHOT_TEXTS, type JournalShot } from "./shotStore";

/** How "Add chart" takes the chart; null in a window without one. */
export interface ChartShot {
  /** "SYMBOL TF" of the chart now. */
  describe: () => string;
  take: () => HTMLCanvasElement | null;
}

export const PANEL_ADD_CHART_TITLE = "Open the journal in the main window to add the chart";
export const CHART_NOT_READY = "The chart is not ready yet";

function Thumb({ shot, ctx, canWrite, onOpen, onDelete }: { shot: JournalShot; ctx: JournalContext; canWrite: boolean; onOpen: () => void; onDelete: () => void }) {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    journalImages.get(shot.id, (id) => ctx.image(id)).then(
      (u) => live && setUrl(u),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [shot.id, ctx]);
  const kind = SHOT_KIND_LABELS[shot.kind];
  return (
    <li className="shot" data-testid="journal-shot">
      <button type="button" className="thumb" aria-label={`Open ${kind} screenshot`} onClick={onOpen}>
        {url === null ? <span className="muted">Loading…</span> : <img src={url} alt="" />}
      </button>
      <span className="kind">{kind}</span>
      {canWrite && (
        <button type="button" className="icon" title="Delete" aria-label={`Delete ${kind} screenshot`} onClick={onDelete}>
          ×
        </button>
      )}
    </li>
  );
}

function Viewer({ shot, ctx, onClose }: { shot: JournalShot; ctx: JournalContext; onClose: () => void }) {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    journalImages.get(shot.id, (id) => ctx.image(id)).then((u) => live && setUrl(u), () => undefined);
    return () => {
      live = false;
    };
  }, [shot.id, ctx]);
  const kind = SHOT_KIND_LABELS[shot.kind];
  return (
    <div className="shot-viewer" role="dialog" aria-modal="true" aria-label={`${kind} screenshot`} onClick={onClose} data-testid="shot-viewer">
      <div className="bar" onClick={(e) => e.stopPropagation()}>
        <span>{kind} screenshot</span>
        <button type="button" className="icon" aria-label="Close" onClick={onClose}>
          ×
        </button>
      </div>
      {url !== null && <img src={url} alt={`${kind} screenshot`} onClick={(e) => e.stopPropagation()} />}
    </div>
  );
}

export function ShotGallery({
  trade,
  images,
  canWrite,
  ctx,
  chart,
  inPanel,
  onImagesChanged,
}: {
  trade: JournalTrade;
  images: readonly JournalShot[];
  canWrite: boolean;
  ctx: JournalContext;
  chart: ChartShot | null;
  inPanel: boolean;
  onImagesChanged: (images: JournalShot[]) => void;
}) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [open, setOpen] = useState<JournalShot | null>(null);
  const file = useRef<HTMLInputElement>(null);
  const shots = displayOrder(images);
  const full = shots.length >= MAX_SHOTS_PER_TRADE;

  const upload = async (make: () => Promise<Blob>) => {
    setBusy(true);
    setError(null);
    try {
      const shot = await ctx.upload(trade, "manual", await make());
      // The screenshot store announces the change to every journal view.
      onImagesChanged([...images, shot]);
    } catch (e) {
      setError(journalErrorText(e));
    } finally {
      setBusy(false);
    }
  };

  const remove = async (shot: JournalShot) => {
    setError(null);
    try {
      await ctx.deleteImage(shot.id);
      journalImages.release(shot.id);
      onImagesChanged(images.filter((s) => s.id !== shot.id));
      if (open?.id === shot.id) setOpen(null);
    } catch (e) {
      setError(journalErrorText(e));
    }
  };

  const onPaste = (e: ClipboardEvent<HTMLElement>) => {
    if (!canWrite || busy || full) return;
    const pasted = [...e.clipboardData.files].find((f) => f.type.startsWith("image/"));
    if (pasted === undefined) return;
    e.preventDefault();
    void upload(() => imageFileToJournalImage(pasted));
  };

  const addChartTitle = inPanel || chart === null ? PANEL_ADD_CHART_TITLE : `Adds the chart as it is now (${chart.describe()})`;
  return (
    <section className="shot-gallery" aria-label="Screenshots" onPaste={onPaste} tabIndex={-1} data-testid="shot-gallery">
      <header>
        <h4>Screenshots</h4>
        {canWrite && (
          <div className="tools">
            <button
              type="button"
              disabled={busy || full || inPanel || chart === null}
              title={addChartTitle}
              onClick={() =>
                void upload(async () => {
                  const canvas = chart?.take() ?? null;
                  if (canvas === null) throw new Error(CHART_NOT_READY);
                  return encodeJournalImage(canvas);
                })
              }
            >
              Add chart
            </button>
            <button type="button" disabled={busy || full} onClick={() => file.current?.click()}>
              Upload image
            </button>
            <input
              ref={file}
              type="file"
              accept="image/png,image/jpeg,image/webp"
              hidden
              data-testid="shot-file"
              onChange={(e) => {
                const chosen = e.target.files?.[0];
                e.target.value = "";
                if (chosen !== undefined) void upload(() => imageFileToJournalImage(chosen));
              }}
            />
            <span className="muted small">or paste an image here</span>
          </div>
        )}
        {insideShell() && (
          <button
            type="button"
            title="Screenshots are kept on this computer, in Pictures\Varnello\Journal"
            onClick={() => void openJournalFolder().catch((e: unknown) => setError(journalErrorText(e)))}
          >
            Open folder
          </button>
        )}
      </header>
      {busy && <p className="muted small">Saving…</p>}
      {full && <p className="muted small">{SHOT_TEXTS.tooMany}</p>}
      {error !== null && (
        <p className="error" role="alert">
          {error}
        </p>
      )}
      {shots.length === 0 ? (
        <p className="muted small">{canWrite ? "No screenshots yet. With auto screenshots on, the chart is saved here when a trade opens and closes." : "No screenshots."}</p>
      ) : (
        <ul className="shots">
          {shots.map((s) => (
            <Thumb key={s.id} shot={s} ctx={ctx} canWrite={canWrite} onOpen={() => setOpen(s)} onDelete={() => void remove(s)} />
          ))}
        </ul>
      )}
      {open !== null && <Viewer shot={open} ctx={ctx} onClose={() => setOpen(null)} />}
    </section>
  );
}
