// The chart's quick menu at one price: which actions it offers and whether each is open to
// the trader now.
import { formatPrice } from "../../terminal/numbers";
import type { OrderAction, OrderSide, SymbolListItem } from "../../terminal/protocol";
import { tradability } from "../../terminal/tradingMath";
import type { IndicatorConfig } from "../model/indicators/catalog";
import { indicatorName } from "../view/indicatorTexts";

export interface QuickMenuInput {
  symbol: string;
  price: number;
  digits: number;
  replaying: boolean;
  mt5Connected: boolean;
  riskLocked: boolean;
  symbolInfo: Pick<SymbolListItem, "tradeMode" | "sessionOpen"> | null;
  quote: { bid: number; ask: number } | null;
  indicators: readonly IndicatorConfig[];
  hlineShortcut: string;
}

export type QuickMenuAction =
  | { kind: "priceAlert" }
  | { kind: "indicatorAlert"; indicator: IndicatorConfig }
  | { kind: "order"; side: OrderSide; action: Extract<OrderAction, "LIMIT" | "STOP"> }
  | { kind: "hline" }
  | { kind: "copyPrice" };

export type QuickMenuEntry =
  | { kind: "separator" }
  | { kind: "item"; label: string; hint?: string; title?: string; disabled: boolean; action: QuickMenuAction };

const ALERTS_NEED_MT5 = "Alerts run in the MT5 EA: connect MT5 first";

/** Order choices at price p: below the bid a buy limit and a sell stop, above the ask a sell limit and a buy stop. */
export function orderChoices(p: number, quote: { bid: number; ask: number } | null): { side: OrderSide; action: "LIMIT" | "STOP" }[] {
  if (quote === null || !(quote.bid > 0) || !(quote.ask > 0) || !(p > 0)) return [];
  if (p < quote.bid)
    return [
      { side: "BUY", action: "LIMIT" },
      { side: "SELL", action: "STOP" },
    ];
  if (p > quote.ask)
    return [
      { side: "SELL", action: "LIMIT" },
      { side: "BUY", action: "STOP" },
    ];
  return [];
}

export function priceText(price: number, digits: number): string {
  return formatPrice(price, digits);
}

export function quickMenuEntries(input: QuickMenuInput): QuickMenuEntry[] {
  const text = priceText(input.price, input.digits);
  const out: QuickMenuEntry[] = [];
  if (!input.replaying) {
    const off = !input.mt5Connected;
    out.push({
      kind: "item",
      label: `Add alert on ${input.symbol} at ${text}`,
      hint: "Alt+A",
      disabled: off,
      ...(off ? { title: ALERTS_NEED_MT5 } : {}),
      action: { kind: "priceAlert" },
    });
    const shown = input.indicators.filter((i) => i.visible && (i.type === "EMA" || i.type === "RSI")).slice(0, 3);
    for (const indicator of shown) {
      out.push({
        kind: "item",
        label: `Add alert on ${indicatorName(indicator)}…`,
        disabled: off,
        ...(off ? { title: ALERTS_NEED_MT5 } : {}),
        action: { kind: "indicatorAlert", indicator },
      });
    }
  }
  const choices = orderChoices(input.price, input.quote);
  if (choices.length > 0) out.push({ kind: "separator" });
  for (const c of choices) {
    const side = c.side === "BUY" ? "Buy" : "Sell";
    const label = `${input.replaying ? `Backtest ${side.toLowerCase()}` : side} ${c.action === "LIMIT" ? "limit" : "stop"} ${input.symbol} @ ${text}`;
    let reason: string | null = null;
    if (!input.replaying) {
      if (!input.mt5Connected) reason = "MT5 is not connected";
      else if (input.riskLocked) reason = "Trading is locked by Risk Guard";
      else reason = tradability(input.symbolInfo, c.side);
    }
    const title =
      reason ??
      (input.replaying
        ? "Fills in the backtest ticket at this price: add a stop-loss or take-profit there, then place it"
        : "Draws the order with a stop-loss and take-profit to adjust, then Confirm in the ticket");
    out.push({ kind: "item", label, title, disabled: reason !== null, action: { kind: "order", side: c.side, action: c.action } });
  }
  if (!input.replaying || choices.length > 0) out.push({ kind: "separator" });
  out.push({ kind: "item", label: `Draw horizontal line at ${text}`, hint: input.hlineShortcut, disabled: false, action: { kind: "hline" } });
  out.push({ kind: "item", label: `Copy price ${text}`, disabled: false, action: { kind: "copyPrice" } });
  return out;
}

/** The menu's top-left corner, kept 4 pixels inside the window. */
export function placeMenu(x: number, y: number, size: { width: number; height: number }, view: { width: number; height: number }): { left: number; top: number } {
  return {
    left: Math.max(4, Math.min(x, view.width - size.width - 4)),
    top: Math.max(4, Math.min(y, view.height - size.height - 4)),
  };
}
