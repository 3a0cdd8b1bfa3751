// The order ticket's rules, apart from its screen: the volume from the sizing mode,
// staging an order, confirming it, switching the order type of a staged order, the
// price fields' stepping and the texts the ticket shows.

import type { Refusable } from "./errors";
import { formatDollars, formatPrice, roundTo } from "./numbers";
import type { OrderAction, OrderSendCommand, OrderSide, SymbolInfoMessage } from "./protocol";
import { senderValues, timedRequestId } from "./requestIds";
import { readStorage, writeStorage } from "./storage";
import type { OrderDraft, StagedOrder } from "./storeState";
import {
  ZERO_VOLUME_TEXT,
  defaultPendingEntry,
  defaultStops,
  lotsForRisk,
  moneyAtTarget,
  openVolumeCheck,
  priceStep,
  sidePrice,
  stagedOrderCheck,
  type VolumeGrid,
} from "./tradingMath";

export { ZERO_VOLUME_TEXT };

export const TICKET_MODE_KEY = "varnello:ticket-mode";
export type TicketForm = "REGULAR" | "ONE_CLICK";
export type SizingMode = "LOTS" | "RISK_PCT" | "RISK_USD";

export const VOLUME_FORMAT_TEXT = "Enter the lots as a plain number, such as 0.10.";
export const RISK_NEEDS_STOP_TEXT = "Set a stop-loss to size the trade by risk.";
export const ONE_CLICK_HINT = "Buy and Sell fill at market at once, without SL or TP.";
export const REGULAR_HINT = "Buy / Sell places the order on the chart. Drag its SL and TP, then confirm.";
export const FORCED_REGULAR_TOOLTIP = "Off while Risk Guard requires a stop-loss on every trade";
export const FORCED_REGULAR_NOTE = "One-click is off while Risk Guard requires a stop-loss on every trade.";
export const RULES_UNKNOWN_TOOLTIP = "Off until Risk Guard's rules can be read: by default every trade needs a stop-loss";
export const OFFLINE_QUOTES_NOTE = "MT5 BridgeEA is not connected: the prices shown are the last ones received.";
export const OFFLINE_NO_QUOTES_NOTE = "MT5 BridgeEA is not connected: no prices have been received yet.";

/** Why the ticket may not follow the account's own rules, shown for as long as it is so. */
export function rulesFailureNote(error: string, unknown: boolean): string {
  return unknown
    ? `Risk Guard's rules could not be read (${error}). The ticket follows its defaults: a stop-loss on every trade.`
    : `Risk Guard's rules could not be read again (${error}). The ticket follows the rules read before.`;
}

export function readTicketForm(): TicketForm {
  return readStorage(TICKET_MODE_KEY) === "ONE_CLICK" ? "ONE_CLICK" : "REGULAR";
}

export function storeTicketForm(form: TicketForm): void {
  writeStorage(TICKET_MODE_KEY, form);
}

export interface Quote {
  bid: number;
  ask: number;
}

/** The contract facts the ticket works with, with the fallbacks used before SYMBOL_INFO arrives. */
export interface TicketContract {
  info: SymbolInfoMessage | null;
  digits: number;
  point: number;
  step: number;
}

export function ticketContract(symbol: string, info: SymbolInfoMessage | undefined): TicketContract {
  const digits = info?.digits ?? (symbol === "XAUUSD" ? 2 : 5);
  const point = info !== undefined && info.point > 0 ? info.point : 10 ** -digits;
  return { info: info ?? null, digits, point, step: priceStep(point) };
}

export interface VolumeInputs {
  form: TicketForm;
  sizing: SizingMode;
  lotsText: string;
  riskText: string;
  equity: number;
  info: SymbolInfoMessage | null;
  side: OrderSide;
  action: OrderAction;
  entry: number;
  sl: number;
  quote: Quote | null;
}

/**
 * Lots or risk as typed: digits with at most one decimal point (a comma counts as one), else
 * nothing. "1e3", "0x10" or "Infinity" are numbers to a parser but not to a trader.
 */
export function plainDecimal(text: string): number | null {
  const t = sanitizePriceText(text.trim());
  if (t === null || t === "" || t === ".") return null;
  return Number(t);
}

/** The lots typed, checked against the symbol's volume grid: the volume, or why there is none. */
export function lotsCheck(text: string, grid: VolumeGrid | null): { volume: number; error: null } | { volume: 0; error: string } {
  const lots = plainDecimal(text);
  if (lots === null) {
    const n = Number(text.trim().replace(",", "."));
    return { volume: 0, error: text.trim() === "" || (Number.isFinite(n) && n <= 0) ? ZERO_VOLUME_TEXT : VOLUME_FORMAT_TEXT };
  }
  const error = openVolumeCheck(lots, grid);
  return error === null ? { volume: lots, error: null } : { volume: 0, error };
}

/** Why the typed lots give no volume to send, or nothing (the risk modes size the volume themselves). */
export function volumeError(v: Pick<VolumeInputs, "form" | "sizing" | "lotsText" | "info">): string | null {
  return v.form === "ONE_CLICK" || v.sizing === "LOTS" ? lotsCheck(v.lotsText, v.info).error : null;
}

export function ticketVolume(v: VolumeInputs): number {
  if (v.form === "ONE_CLICK" || v.sizing === "LOTS") return lotsCheck(v.lotsText, v.info).volume;
  const typed = plainDecimal(v.riskText);
  const risk = typed !== null && typed > 0 ? typed : 0;
  const amount = v.sizing === "RISK_PCT" ? (v.equity * risk) / 100 : risk;
  const reference = v.action === "MARKET" ? (v.quote ? sidePrice(v.side, v.quote.bid, v.quote.ask) : 0) : v.entry;
  if (v.info === null || !(v.sl > 0) || !(reference > 0)) return 0;
  return lotsForRisk(amount, reference, v.sl, v.info);
}

export function calculatedVolumeText(volume: number, sl: number): string {
  return `Calculated Volume: ${volume.toFixed(2)} lots${sl > 0 ? "" : " (set a stop-loss)"}`;
}

/** One text for both sides when they are refused alike, else each refused side named. */
export function refusalNotice(sell: string | null, buy: string | null): string | null {
  if (sell !== null && buy !== null && sell === buy) return sell;
  const parts: string[] = [];
  if (sell !== null) parts.push(`Sell: ${sell}`);
  if (buy !== null) parts.push(`Buy: ${buy}`);
  return parts.length > 0 ? parts.join(" · ") : null;
}

export function noQuoteText(symbol: string, backtest: boolean): string {
  return backtest ? `The backtest has no ${symbol} price yet.` : `No live price for ${symbol} yet.`;
}

export interface StageInputs {
  symbol: string;
  side: OrderSide;
  action: OrderAction;
  quote: Quote | null;
  /** The default distance of the active instrument's bars. */
  distance: number;
  typedEntry: number;
  typedSl: number;
  typedTp: number;
  volume: number;
  digits: number;
  backtest: boolean;
}

/** Buy or Sell pressed on the regular form while nothing is staged. */
export function stageOrderFromTicket(s: StageInputs): Refusable<{ order: StagedOrder }> {
  if (s.quote === null) return { error: noQuoteText(s.symbol, s.backtest) };
  const price = sidePrice(s.side, s.quote.bid, s.quote.ask);
  const entry =
    s.action === "MARKET"
      ? 0
      : s.typedEntry > 0
        ? s.typedEntry
        : roundTo(defaultPendingEntry(s.action, s.side, s.quote.bid, s.quote.ask, s.distance), s.digits);
  const reference = s.action === "MARKET" ? price : entry;
  const stops = defaultStops(s.side, reference, s.distance);
  return {
    order: {
      symbol: s.symbol,
      side: s.side,
      action: s.action,
      entry,
      sl: s.typedSl > 0 ? s.typedSl : roundTo(stops.sl, s.digits),
      tp: s.typedTp > 0 ? s.typedTp : roundTo(stops.tp, s.digits),
      volume: s.volume,
    },
  };
}

export function orderSendCommand(
  order: Pick<StagedOrder, "symbol" | "side" | "action" | "entry" | "sl" | "tp" | "volume">,
  nowMs: number = Date.now(),
): OrderSendCommand {
  return {
    type: "ORDER_SEND",
    requestId: timedRequestId("order", nowMs),
    symbol: order.symbol,
    action: order.action,
    side: order.side,
    volume: order.volume,
    price: order.action === "MARKET" ? 0 : order.entry,
    sl: order.sl,
    tp: order.tp,
    comment: senderValues.orderComment,
  };
}

/** Confirm on a staged order: the first refusal, or the command to send. */
export function confirmStaged(
  order: StagedOrder,
  sideRefusal: string | null,
  quote: Quote | null,
  sizing: SizingMode,
  lotsError: string | null = null,
): Refusable<{ command: OrderSendCommand }> {
  if (sideRefusal !== null) return { error: sideRefusal };
  if (lotsError !== null) return { error: lotsError };
  const check = stagedOrderCheck(order, quote?.bid ?? Number.NaN, quote?.ask ?? Number.NaN);
  if (check !== null) return { error: check };
  if (!(order.volume > 0)) return { error: sizing === "LOTS" ? ZERO_VOLUME_TEXT : RISK_NEEDS_STOP_TEXT };
  return { command: orderSendCommand(order) };
}

/** One-click Buy or Sell: a market order without stops. */
export function oneClickOrder(
  symbol: string,
  side: OrderSide,
  volume: number,
  sideRefusal: string | null,
  lotsError: string | null = null,
): Refusable<{ command: OrderSendCommand }> {
  if (sideRefusal !== null) return { error: sideRefusal };
  if (lotsError !== null) return { error: lotsError };
  if (!(volume > 0)) return { error: ZERO_VOLUME_TEXT };
  return { command: orderSendCommand({ symbol, side, action: "MARKET", entry: 0, sl: 0, tp: 0, volume }) };
}

/** A staged order after its order type changed: entry and stops move together. */
export function changeStagedType(
  order: StagedOrder,
  action: OrderAction,
  quote: Quote | null,
  distance: number,
  digits: number,
): StagedOrder {
  if (quote === null) return { ...order, action };
  const price = sidePrice(order.side, quote.bid, quote.ask);
  const oldReference = order.action === "MARKET" ? price : order.entry;
  const entry =
    action === "MARKET" ? 0 : roundTo(defaultPendingEntry(action, order.side, quote.bid, quote.ask, distance), digits);
  const newReference = action === "MARKET" ? price : entry;
  const shift = newReference - oldReference;
  return {
    ...order,
    action,
    entry,
    sl: order.sl > 0 ? roundTo(order.sl + shift, digits) : 0,
    tp: order.tp > 0 ? roundTo(order.tp + shift, digits) : 0,
  };
}

/** The reference price of a staged order: the side price for a market order, else its entry. */
export function stagedReference(order: Pick<StagedOrder, "side" | "action" | "entry">, quote: Quote | null): number {
  if (order.action !== "MARKET") return order.entry;
  return quote ? sidePrice(order.side, quote.bid, quote.ask) : 0;
}

/** "+$12.30 (0.12%)": money at a stop or target for the staged volume. */
export function levelHint(
  order: Pick<StagedOrder, "side" | "volume">,
  reference: number,
  level: number,
  info: SymbolInfoMessage | null,
  equity: number,
): string | null {
  if (!(level > 0) || !(reference > 0) || info === null || !(info.tickSize > 0) || !(info.tickValue > 0)) return null;
  const money = moneyAtTarget(order.side, order.volume, reference, level, info.tickSize, info.tickValue);
  const text = formatDollars(money, { plus: true });
  return equity > 0 ? `${text} (${((money / equity) * 100).toFixed(2)}%)` : text;
}

export function rewardRiskText(
  order: Pick<StagedOrder, "side" | "volume" | "sl" | "tp">,
  reference: number,
  info: SymbolInfoMessage | null,
): string | null {
  if (info === null || !(order.sl > 0) || !(order.tp > 0) || !(reference > 0) || !(order.volume > 0)) return null;
  const atStop = moneyAtTarget(order.side, order.volume, reference, order.sl, info.tickSize, info.tickValue);
  const atTarget = moneyAtTarget(order.side, order.volume, reference, order.tp, info.tickSize, info.tickValue);
  if (!(atStop < 0)) return null;
  return `Reward : risk ${(atTarget / Math.abs(atStop)).toFixed(2)} : 1`;
}

// ---- price fields -------------------------------------------------------------------------

/** A typed price: digits and one decimal point (a comma counts as one); null when refused. */
export function sanitizePriceText(text: string): string | null {
  const t = text.replace(/,/g, ".");
  return /^\d*\.?\d*$/.test(t) ? t : null;
}

/** The value of a typed price: empty is 0 (not set); only positive numbers set a price. */
export function priceFromText(text: string): number | null {
  if (text.trim() === "") return 0;
  const n = Number(text);
  return Number.isFinite(n) && n > 0 ? n : null;
}

export function priceText(value: number, digits: number): string {
  return value > 0 ? formatPrice(value, digits) : "";
}

/**
 * One step of a price field. From 0 the step starts at the seed; without a seed nothing
 * moves. A stepped price never goes below one step, so stepping down cannot clear a stop.
 */
export function stepPrice(value: number, direction: 1 | -1, steps: number, step: number, seed: number | null, digits: number): number | null {
  const from = value > 0 ? value : seed;
  if (from === null || !(from > 0)) return null;
  const next = value > 0 ? from + direction * steps * step : from;
  return roundTo(Math.max(step, next), digits);
}

/** The seed of a price field at 0: the staged side's price, else the mid price. */
export function priceSeed(quote: Quote | null, stagedSide: OrderSide | null, digits: number): number | null {
  if (quote === null) return null;
  if (stagedSide !== null) return sidePrice(stagedSide, quote.bid, quote.ask);
  return roundTo((quote.bid + quote.ask) / 2, digits);
}

// ---- drafts --------------------------------------------------------------------------------

export interface DraftOutcome {
  /** Stage at once (a staged pending draft). */
  staged: StagedOrder | null;
  /** Otherwise the form is filled with these. */
  fill: { action: OrderAction; entry: number; sl: number; tp: number } | null;
}

export function applyDraft(
  draft: OrderDraft,
  distance: number,
  digits: number,
  volume: number,
): DraftOutcome {
  if (draft.stage === true && draft.action !== "MARKET") {
    const entry = roundTo(draft.entryPrice, digits);
    const stops = defaultStops(draft.side, entry, distance);
    return {
      staged: {
        symbol: draft.symbol,
        side: draft.side,
        action: draft.action,
        entry,
        sl: roundTo(stops.sl, digits),
        tp: roundTo(stops.tp, digits),
        volume,
      },
      fill: null,
    };
  }
  return {
    staged: null,
    fill: {
      action: draft.action,
      entry: draft.action === "MARKET" ? 0 : roundTo(draft.entryPrice, digits),
      sl: roundTo(draft.sl, digits),
      tp: roundTo(draft.tp, digits),
    },
  };
}

/** Risk Guard's "stop-loss on every trade" keeps the ticket on the regular form. */
export function effectiveTicketForm(stored: TicketForm, requireStopLoss: boolean): TicketForm {
  return requireStopLoss ? "REGULAR" : stored;
}
