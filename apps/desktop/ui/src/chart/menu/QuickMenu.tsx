// The chart's quick menu: alerts, a pending order, a horizontal line or the price itself,
// at the price the trader pointed at.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useStore } from "zustand";
import { windowQuotes } from "../../backtest";
import { isActivePhase, replayOf } from "../../replay";
import { quoteFor } from "../../tradingMode";
import { useAlertsStore, useTerminal, useTerminalStore } from "../../terminal/react/storeContext";
import type { AlertsStore } from "../../terminal/alerts";
import type { Timeframe } from "../../terminal/protocol";
import type { TerminalStore } from "../../terminal/store";
import { indicatorStore } from "../indicatorStore";
import { newDrawing } from "../interaction/gestures/context";
import { shortcutText, toolInfo } from "../interaction/tools";
import { drawingTemplates } from "../model/templates";
import { placeMenu, priceText, quickMenuEntries, type QuickMenuAction } from "./quickMenu";
import "./quickMenu.css";

export interface QuickMenuRequest {
  /** Window coordinates of the menu's corner. */
  x: number;
  y: number;
  price: number;
}

const HLINE = toolInfo("HLINE");

interface ActionContext {
  store: TerminalStore;
  alerts: AlertsStore;
  symbol: string;
  timeframe: Timeframe;
  digits: number;
  price: number;
}

function runAction({ store, alerts, symbol, timeframe, digits, price }: ActionContext, action: QuickMenuAction): void {
  const s = store.getState();
  switch (action.kind) {
    case "priceAlert":
      alerts.getState().openNew({ symbol, timeframe, kind: "PRICE", level: price });
      return;
    case "indicatorAlert": {
      const ind = action.indicator;
      if (ind.type === "EMA") alerts.getState().openNew({ symbol, timeframe, kind: "EMA", length: ind.length, source: ind.source });
      else if (ind.type === "RSI") alerts.getState().openNew({ symbol, timeframe, kind: "RSI", length: ind.length, source: ind.source, level: ind.upperLevel });
      return;
    }
    case "order":
      store.setState({
        orderDraft: { symbol, action: action.action, side: action.side, entryPrice: price, sl: 0, tp: 0, sourceDrawingId: "", nonce: Date.now(), stage: true },
      });
      return;
    case "hline": {
      const bars = s.barsByKey[`${symbol}:${timeframe}`];
      const newest = bars?.[bars.length - 1];
      if (newest === undefined) return;
      s.addDrawing(newDrawing("HLINE", { time: newest.time, price }, { symbol, timeframe }, drawingTemplates.newDrawingStyle("HLINE")));
      s.setActiveTool("CROSSHAIR");
      return;
    }
    case "copyPrice":
      // A refused clipboard changes nothing the trader needs to know about.
      navigator.clipboard.writeText(priceText(price, digits)).catch(() => undefined);
      return;
  }
}


export function QuickMenu({ request, digits, onClose }: { request: QuickMenuRequest; digits: number; onClose: () => void }) {
  const store = useTerminalStore();
  const alerts = useAlertsStore();
  const symbol = useTerminal((s) => s.activeSymbol);
  const timeframe = useTerminal((s) => s.timeframe);
  const mt5Connected = useTerminal((s) => s.bridgeStatus.mt5Connected);
  const riskLocked = useTerminal((s) => s.account?.risk.isLocked === true);
  const info = useTerminal((s) => s.symbolInfos[s.activeSymbol]);
  const indicators = indicatorStore().getState().indicators;
  const replaying = useStore(replayOf(store).store, (r) => isActivePhase(r.phase));
  // During a replay the quote is the backtest account's, and there is none before it starts.
  const quote = quoteFor(symbol, windowQuotes(store)) ?? null;
  const entries = quickMenuEntries({
    symbol,
    price: request.price,
    digits,
    replaying,
    mt5Connected,
    riskLocked,
    symbolInfo: info ?? null,
    quote,
    indicators,
    hlineShortcut: HLINE === undefined ? "" : shortcutText(HLINE),
  });
  const ref = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState({ left: request.x, top: request.y });

  useLayoutEffect(() => {
    const el = ref.current;
    if (el === null) return;
    setPlace(placeMenu(request.x, request.y, { width: el.offsetWidth, height: el.offsetHeight }, { width: window.innerWidth, height: window.innerHeight }));
    el.querySelector<HTMLButtonElement>("button:not(:disabled)")?.focus();
  }, [request.x, request.y]);

  useEffect(() => {
    const onDown = (e: PointerEvent) => {
      if (ref.current !== null && e.target instanceof Node && !ref.current.contains(e.target)) onClose();
    };
    const close = () => onClose();
    document.addEventListener("pointerdown", onDown, true);
    window.addEventListener("wheel", close, { capture: true, passive: true });
    window.addEventListener("blur", close);
    window.addEventListener("resize", close);
    return () => {
      document.removeEventListener("pointerdown", onDown, true);
      window.removeEventListener("wheel", close, { capture: true });
      window.removeEventListener("blur", close);
      window.removeEventListener("resize", close);
    };
  }, [onClose]);

  const act = (action: QuickMenuAction) => {
    runAction({ store, alerts, symbol, timeframe, digits, price: request.price }, action);
    onClose();
  };

  const onKeyDown = (e: React.KeyboardEvent) => {
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      onClose();
      return;
    }
    if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
    e.preventDefault();
    const buttons = [...(ref.current?.querySelectorAll<HTMLButtonElement>("button:not(:disabled)") ?? [])];
    if (buttons.length === 0) return;
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    const next = e.key === "ArrowDown" ? (at + 1) % buttons.length : (at - 1 + buttons.length) % buttons.length;
    buttons[next]?.focus();
  };

  return (
    <div
      ref={ref}
      className="vn-qmenu"
      role="menu"
      aria-label={`Chart actions at ${priceText(request.price, digits)}`}
      style={{ left: place.left, top: place.top }}
      onKeyDown={onKeyDown}
      onContextMenu={(e) => e.preventDefault()}
      data-testid="chart-quick-menu"
    >
      {entries.map((entry, i) =>
        entry.kind === "separator" ? (
          <div key={`sep${i}`} className="vn-qmenu__sep" role="separator" />
        ) : (
          <button key={entry.label} type="button" role="menuitem" disabled={entry.disabled} title={entry.title} onClick={() => act(entry.action)}>
            <span>{entry.label}</span>
            {entry.hint !== undefined && entry.hint !== "" && <kbd>{entry.hint}</kbd>}
          </button>
        ),
      )}
    </div>
  );
}
