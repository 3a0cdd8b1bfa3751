// The symbol picker at the left of the chart header: the active symbol with its market
// state, and a popover that searches the broker's instruments by name, description or group.
import { useEffect, useMemo, useRef, useState } from "react";
import { useTerminal, useTerminalStore } from "../../terminal/react/storeContext";
import type { SymbolListItem } from "../../terminal/protocol";
import { MARKET_BADGE_LABELS, marketBadge } from "../../terminal/tradingMath";
import "./symbolPicker.css";
import { SEARCH_LIMIT, marketGroupOf, marketGroupsOf, searchSymbols, type SymbolTab } from "./symbolSearch";

const REFRESH_AFTER_MS = 60_000;

/** The market-state badge of a symbol: none for an open, fully tradable market. */
export function MarketStateBadge({ info }: { info: Pick<SymbolListItem, "tradeMode" | "sessionOpen"> | null | undefined }) {
  const badge = marketBadge(info);
  if (badge === null) return null;
  return <span className={`vn-market-badge vn-market-badge--${badge.toLowerCase()}`}>{MARKET_BADGE_LABELS[badge]}</span>;
}

interface Row {
  name: string;
  entry: SymbolListItem | null;
}

export function SymbolPicker() {
  const store = useTerminalStore();
  const symbol = useTerminal((s) => s.activeSymbol);
  const catalog = useTerminal((s) => s.symbolCatalog);
  const loading = useTerminal((s) => s.symbolCatalogLoading);
  const error = useTerminal((s) => s.symbolCatalogError);
  const recent = useTerminal((s) => s.recentSymbols);
  const infos = useTerminal((s) => s.symbolInfos);
  const connected = useTerminal((s) => s.bridgeStatus.mt5Connected);
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState("");
  const [tab, setTab] = useState<SymbolTab | null>(null);
  const [highlight, setHighlight] = useState(0);
  const rootRef = useRef<HTMLDivElement>(null);
  const inputRef = useRef<HTMLInputElement>(null);
  const listRef = useRef<HTMLUListElement>(null);

  const tabs = useMemo(() => marketGroupsOf(catalog), [catalog]);
  const listed = useMemo(() => searchSymbols(catalog, query, tab), [catalog, query, tab]);
  const q = query.trim().toUpperCase();
  const rows: Row[] = useMemo(() => {
    const out: Row[] = listed.map((entry) => ({ name: entry.name, entry }));
    if (q !== "" && !listed.some((e) => e.name.toUpperCase() === q)) out.push({ name: q, entry: null });
    return out;
  }, [listed, q]);
  const entryInfo = (name: string) => infos[name] ?? catalog.find((c) => c.name === name);
  const currentInfo = entryInfo(symbol);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: PointerEvent) => {
      if (rootRef.current !== null && e.target instanceof Node && !rootRef.current.contains(e.target)) setOpen(false);
    };
    document.addEventListener("pointerdown", onDown, true);
    return () => document.removeEventListener("pointerdown", onDown, true);
  }, [open]);

  useEffect(() => {
    if (!open) return;
    listRef.current?.querySelector(`[data-row="${highlight}"]`)?.scrollIntoView({ block: "nearest" });
  }, [open, highlight]);

  const openPopover = () => {
    setQuery("");
    setHighlight(0);
    setOpen(true);
    const s = store.getState();
    if (!s.symbolCatalogLoading && (s.symbolCatalog.length === 0 || Date.now() - s.symbolCatalogAt > REFRESH_AFTER_MS)) s.requestSymbolCatalog();
    requestAnimationFrame(() => inputRef.current?.focus());
  };

  const choose = (name: string) => {
    setOpen(false);
    if (name !== store.getState().activeSymbol) store.getState().setSymbol(name);
  };

  const recentShown = query === "" && tab === null ? (catalog.length === 0 ? recent : recent.filter((r) => catalog.some((c) => c.name === r))) : [];

  let status: string;
  if (catalog.length === 0) {
    if (loading) status = "Loading instruments from MT5…";
    else if (error !== null) status = `${error} Meanwhile, type a symbol name to open it.`;
    else if (connected) status = "No instruments received from MT5. Type a symbol name to open it.";
    else status = "Connect MT5 to browse instruments. Type a symbol name to open it.";
  } else {
    status = `${listed.length >= SEARCH_LIMIT ? "200+" : String(listed.length)} of ${catalog.length} instruments`;
  }

  return (
    <div className="vn-symbol-picker" ref={rootRef}>
      <button
        type="button"
        className="vn-symbol-picker__trigger"
        aria-label={`Symbol ${symbol}. Change symbol`}
        title="Search instruments"
        aria-haspopup="dialog"
        aria-expanded={open}
        data-testid="chart-symbol"
        onClick={() => (open ? setOpen(false) : openPopover())}
      >
        <svg width="13" height="13" viewBox="0 0 16 16" aria-hidden="true">
          <circle cx="7" cy="7" r="4.5" fill="none" stroke="currentColor" strokeWidth="1.6" />
          <path d="M10.5 10.5 14 14" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" />
        </svg>
        <span className="vn-symbol-picker__name">{symbol}</span>
        <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
          <path d="M2 3.5 5 6.5 8 3.5" fill="none" stroke="currentColor" strokeWidth="1.4" />
        </svg>
      </button>
      <MarketStateBadge info={currentInfo} />
      {open && (
        <div id="vn-symbol-picker" className="vn-symbol-popover" role="dialog" aria-label="Symbol search">
          <input
            ref={inputRef}
            className="vn-symbol-popover__search"
            role="combobox"
            aria-expanded="true"
            aria-controls="vn-symbol-list"
            aria-activedescendant={rows[highlight] === undefined ? undefined : `vn-symbol-row-${highlight}`}
            placeholder="Search symbol, name or group (e.g. EURUSD, gold, NAS100)"
            value={query}
            onChange={(e) => {
              setQuery(e.target.value);
              setHighlight(0);
            }}
            onKeyDown={(e) => {
              if (e.key === "ArrowDown") {
                e.preventDefault();
                setHighlight((h) => Math.min(rows.length - 1, h + 1));
              } else if (e.key === "ArrowUp") {
                e.preventDefault();
                setHighlight((h) => Math.max(0, h - 1));
              } else if (e.key === "Enter") {
                e.preventDefault();
                const row = rows[highlight];
                if (row !== undefined) choose(row.name);
              } else if (e.key === "Escape") {
                e.preventDefault();
                setOpen(false);
              }
            }}
          />
          {tabs.length >= 2 && (
            <div className="vn-symbol-popover__tabs" role="group" aria-label="Markets">
              {[null, ...tabs].map((t) => (
                <button
                  key={t ?? "All"}
                  type="button"
                  aria-pressed={tab === t}
                  onClick={() => {
                    setTab(t);
                    setHighlight(0);
                  }}
                >
                  {t ?? "All"}
                </button>
              ))}
            </div>
          )}
          {recentShown.length > 0 && (
            <div className="vn-symbol-popover__recent" role="group" aria-label="Recent symbols">
              {recentShown.map((name) => (
                <button key={name} type="button" aria-current={name === symbol ? "true" : undefined} onClick={() => choose(name)}>
                  {name}
                </button>
              ))}
            </div>
          )}
          <ul id="vn-symbol-list" className="vn-symbol-popover__list" role="listbox" aria-label="Instruments" ref={listRef}>
            {rows.map((row, i) => {
              const info = row.entry === null ? null : entryInfo(row.name);
              return (
                <li
                  key={row.entry === null ? `free:${row.name}` : row.name}
                  id={`vn-symbol-row-${i}`}
                  data-row={i}
                  role="option"
                  aria-selected={i === highlight}
                  aria-current={row.name === symbol ? "true" : undefined}
                  className={i === highlight ? "is-highlighted" : undefined}
                  onPointerEnter={() => setHighlight(i)}
                  onClick={() => choose(row.name)}
                >
                  {row.entry === null ? (
                    <>
                      <span className="vn-symbol-row__name">Open “{row.name}”</span>
                      <span className="vn-symbol-row__desc">Use this exact symbol name</span>
                    </>
                  ) : (
                    <>
                      <span className="vn-symbol-row__name">{row.name}</span>
                      {row.entry.visible && (
                        <span className="vn-symbol-row__mw" title="In Market Watch">
                          MW
                        </span>
                      )}
                      <span className="vn-symbol-row__desc">{row.entry.description}</span>
                      <MarketStateBadge info={info} />
                      <span className="vn-symbol-row__group">{marketGroupOf(row.entry)}</span>
                    </>
                  )}
                </li>
              );
            })}
          </ul>
          <p className="vn-symbol-popover__status" role="status" aria-live="polite">
            {status}
          </p>
        </div>
      )}
    </div>
  );
}
