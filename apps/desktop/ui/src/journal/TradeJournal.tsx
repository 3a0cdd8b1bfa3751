// The selected trade's journal: its facts, the notes that save themselves as the trader types,
// and its screenshots.

import { useCallback, useEffect, useId, useRef, useState } from "react";
import { COLOURS, heldTime, rText, signedMoney } from "../analytics";
import type { TimeContext } from "../terminal/timeModel";
import { journalErrorText, type JournalContext } from "./context";
import {
  EMOTION_PRESETS,
  MISTAKE_PRESETS,
  NOTE_MAX,
  RATING_MAX,
  SETUP_MAX,
  entryNotes,
  normalizeEntry,
  sameEntry,
  tradeR,
  type EntryNotes,
  type JournalEntry,
  type JournalTrade,
} from "./entries";
import { queueEntrySave } from "./saveQueue";
import { ShotGallery, type ChartShot } from "./ShotGallery";
import type { JournalShot } from "./shotStore";
import { TagField } from "./TagField";
import { isoInZone } from "./TradeList";

export const AUTOSAVE_MS = 900;

function priceText(x: number): string {
  return Number.isFinite(x) ? String(Number(x.toFixed(6))) : "–";
}

function heldSeconds(t: JournalTrade): number {
  const open = Date.parse(t.openTime);
  const close = Date.parse(t.closeTime);
  return Number.isNaN(open) || Number.isNaN(close) ? 0 : (close - open) / 1000;
}

const NOTE_FIELDS = [
  ["plan", "Plan", "Why you took it, where the stop and target were"],
  ["note", "What happened", "How the trade played out"],
  ["lesson", "Lesson", "What to repeat or avoid next time"],
] as const;

export function TradeJournal({
  trade,
  setups,
  canWrite,
  ctx,
  time,
  chart,
  inPanel,
  onEntrySaved,
  onImagesChanged,
}: {
  trade: JournalTrade;
  setups: readonly string[];
  canWrite: boolean;
  ctx: JournalContext | null;
  time: TimeContext;
  chart: ChartShot | null;
  inPanel: boolean;
  onEntrySaved: (trade: JournalTrade, entry: JournalEntry) => void;
  onImagesChanged: (trade: JournalTrade, images: JournalShot[]) => void;
}) {
  const [draft, setDraft] = useState<EntryNotes>(() => normalizeEntry(trade.entry));
  const [status, setStatus] = useState<string | null>(null);
  const setupList = useId();
  const draftRef = useRef(draft);
  // What was last sent (so the same draft is not sent twice) and what the store last confirmed.
  const sent = useRef(draft);
  const confirmed = useRef(draft);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const live = useRef(true);
  const props = useRef({ trade, ctx, canWrite, onEntrySaved });
  useEffect(() => {
    props.current = { trade, ctx, canWrite, onEntrySaved };
  });

  const save = useCallback(() => {
    if (timer.current !== null) {
      clearTimeout(timer.current);
      timer.current = null;
    }
    const { trade: t, ctx: c, canWrite: writable, onEntrySaved: saved } = props.current;
    const notes = draftRef.current;
    if (c === null || !writable || sameEntry(notes, sent.current)) return;
    sent.current = notes;
    if (live.current) setStatus("Saving…");
    queueEntrySave(t.key, {
      notes: entryNotes(notes),
      run: (n) => c.save(t, n),
      done: (outcome) => {
        if (outcome.ok) {
          confirmed.current = notes;
          if (live.current) setStatus("Saved");
          saved(t, outcome.entry);
        } else {
          sent.current = confirmed.current;
          if (live.current) setStatus(journalErrorText(outcome.error));
        }
      },
    });
  }, []);

  // A pending note is saved when the pane closes and when the page is hidden.
  useEffect(() => {
    live.current = true;
    const onHidden = () => {
      if (document.visibilityState === "hidden") save();
    };
    document.addEventListener("visibilitychange", onHidden);
    window.addEventListener("pagehide", save);
    return () => {
      document.removeEventListener("visibilitychange", onHidden);
      window.removeEventListener("pagehide", save);
      live.current = false;
      save();
    };
  }, [save]);

  // A reload brings the entry in afresh; unsaved edits are kept.
  useEffect(() => {
    const next = normalizeEntry(trade.entry);
    if (!sameEntry(draftRef.current, sent.current) || sameEntry(next, draftRef.current)) return;
    draftRef.current = next;
    sent.current = next;
    confirmed.current = next;
    setDraft(next);
  }, [trade.entry]);

  const edit = (patch: Partial<EntryNotes>) => {
    const next = { ...draftRef.current, ...patch };
    draftRef.current = next;
    setDraft(next);
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = setTimeout(save, AUTOSAVE_MS);
  };

  const readOnly = !canWrite;
  const r = tradeR(trade);
  return (
    <section className="trade-journal" aria-label={`Journal for ${trade.symbol} position ${trade.positionId}`} data-testid="trade-journal">
      <header>
        <h3>
          {trade.symbol} <span style={{ color: trade.side === "BUY" ? COLOURS.buy : COLOURS.sell }}>{trade.side}</span> {trade.volume.toFixed(2)}
        </h3>
        <span className="num" style={{ color: trade.netProfit < 0 ? COLOURS.loss : COLOURS.profit }}>
          {signedMoney(trade.netProfit)}
          {r !== null && ` · ${rText(r)}`}
        </span>
        <span className="save-state" role="status" data-testid="save-state">
          {status ?? ""}
        </span>
      </header>
      <dl className="facts">
        <div>
          <dt>Opened</dt>
          <dd>
            {isoInZone(trade.openTime, time)} @ {priceText(trade.openPrice)}
          </dd>
        </div>
        <div>
          <dt>Closed</dt>
          <dd data-testid="closed-fact">
            {isoInZone(trade.closeTime, time)} @ {priceText(trade.closePrice)}
            {trade.deals > 1 && ` (${trade.deals} closes)`}
          </dd>
        </div>
        <div>
          <dt>Held</dt>
          <dd>{heldTime(heldSeconds(trade))}</dd>
        </div>
        <div>
          <dt>Stop / target</dt>
          <dd>
            {trade.initialSl > 0 ? priceText(trade.initialSl) : "–"} / {trade.tp > 0 ? priceText(trade.tp) : "–"}
          </dd>
        </div>
        <div>
          <dt>Position</dt>
          <dd>
            #{trade.positionId} · {ctx?.backtest === true ? "Backtest" : `MT5 ${trade.account}`}
          </dd>
        </div>
      </dl>
      <div className="fields">
        <label>
          Setup
          <input
            type="text"
            maxLength={SETUP_MAX}
            list={setupList}
            placeholder="e.g. London breakout"
            readOnly={readOnly}
            value={draft.setup}
            onChange={(e) => edit({ setup: e.target.value })}
            onBlur={save}
          />
          <datalist id={setupList}>
            {setups.map((s) => (
              <option key={s} value={s} />
            ))}
          </datalist>
        </label>
        <div className="stars" role="group" aria-label="Execution">
          <span className="label">Execution</span>
          {Array.from({ length: RATING_MAX }, (_, i) => i + 1).map((n) => (
            <button
              key={n}
              type="button"
              className="star"
              aria-label={`${n} of 5`}
              aria-pressed={n <= draft.rating}
              disabled={readOnly}
              onClick={() => edit({ rating: n === draft.rating ? 0 : n })}
            >
              {n <= draft.rating ? "★" : "☆"}
            </button>
          ))}
        </div>
        <TagField label="Mistakes" presets={MISTAKE_PRESETS} tags={draft.mistakes} readOnly={readOnly} onChange={(mistakes) => edit({ mistakes })} />
        <TagField label="Emotions" presets={EMOTION_PRESETS} tags={draft.emotions} readOnly={readOnly} onChange={(emotions) => edit({ emotions })} />
        {NOTE_FIELDS.map(([key, label, placeholder]) => (
          <label key={key}>
            {label}
            <textarea
              rows={2}
              maxLength={NOTE_MAX}
              placeholder={placeholder}
              readOnly={readOnly}
              value={draft[key]}
              onChange={(e) => edit({ [key]: e.target.value })}
              onBlur={save}
            />
          </label>
        ))}
      </div>
      {ctx !== null && (
        <ShotGallery
          trade={trade}
          images={trade.images}
          canWrite={canWrite}
          ctx={ctx}
          chart={chart}
          inPanel={inPanel}
          onImagesChanged={(images) => onImagesChanged(trade, images)}
        />
      )}
    </section>
  );
}
