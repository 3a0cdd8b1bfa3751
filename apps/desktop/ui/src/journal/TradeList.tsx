// The closed trades, one row per position; Up and Down move the selection and the focus.

import { useRef, type KeyboardEvent } from "react";
import { COLOURS, pnlColour, rText, signedMoney } from "../analytics";
import { formatDateTime, utcToDisplay, type TimeContext } from "../terminal/timeModel";
import { isJournaled, tradeR, type JournalTrade } from "./entries";

/** An ISO time of the service in the display zone, or the text itself when it does not read. */
export function isoInZone(iso: string, time: TimeContext): string {
  const ms = Date.parse(iso);
  if (Number.isNaN(ms)) return iso;
  return formatDateTime(utcToDisplay(Math.floor(ms / 1000), time), time.hour12);
}

// Drawn, not a character: the web view's fonts may have no camera glyph.
function CameraMark() {
  return (
    <svg width="12" height="10" viewBox="0 0 12 10" aria-hidden="true">
      <path d="M1 2.5h2.5L4.5 1h3l1 1.5H11V9H1z" fill="none" stroke="currentColor" />
      <circle cx="6" cy="5.5" r="1.8" fill="none" stroke="currentColor" />
    </svg>
  );
}

export function TradeList({
  trades,
  selectedKey,
  onSelect,
  time,
}: {
  trades: readonly JournalTrade[];
  selectedKey: string | null;
  onSelect: (key: string) => void;
  time: TimeContext;
}) {
  const list = useRef<HTMLUListElement>(null);
  const selectedIndex = Math.max(0, trades.findIndex((t) => t.key === selectedKey));
  const onKeyDown = (e: KeyboardEvent<HTMLUListElement>) => {
    if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
    e.preventDefault();
    const next = Math.min(trades.length - 1, Math.max(0, selectedIndex + (e.key === "ArrowDown" ? 1 : -1)));
    const trade = trades[next];
    if (trade === undefined) return;
    onSelect(trade.key);
    (list.current?.children[next] as HTMLElement | undefined)?.focus();
  };
  return (
    <ul className="journal-trades" role="listbox" aria-label="Closed trades" ref={list} onKeyDown={onKeyDown} data-testid="journal-trades">
      {trades.map((t, i) => {
        const r = tradeR(t);
        const shots = t.images.length;
        const selected = i === selectedIndex;
        return (
          <li
            key={t.key}
            role="option"
            aria-selected={t.key === selectedKey}
            tabIndex={selected ? 0 : -1}
            onClick={() => onSelect(t.key)}
            data-testid="journal-trade"
          >
            <div className="line">
              <b>{t.symbol}</b> <span style={{ color: t.side === "BUY" ? COLOURS.buy : COLOURS.sell }}>{t.side}</span>{" "}
              <span className="num" style={{ color: pnlColour(t.netProfit) }}>
                {signedMoney(t.netProfit)}
              </span>
            </div>
            <div className="line muted small">
              <span>{isoInZone(t.closeTime, time)}</span>
              {r !== null && <span> · {rText(r)}</span>}
              {t.entry !== null && t.entry.setup !== "" && <span className="tag">{t.entry.setup}</span>}
              {shots > 0 && (
                <span className="shots-mark" title={`${shots} screenshot${shots === 1 ? "" : "s"}`}>
                  <CameraMark /> {shots}
                </span>
              )}
              <span> · {isJournaled(t.entry) ? "Journaled" : "No notes"}</span>
            </div>
          </li>
        );
      })}
    </ul>
  );
}
