// Pure trading calculations: volumes on the broker's grid, lots from risk, money at
// a price, default stops, the refusal texts of orders and stops, group aggregates
// and risk multiples. Nothing here touches the store or storage.

import type { OhlcvBar, OrderAction, OrderSide, PositionItem, SymbolInfoMessage } from "./protocol";
import { decimalsOf, roundCents, roundTo } from "./numbers";

export type ContractSpec = Pick<
  SymbolInfoMessage,
  "digits" | "point" | "tickSize" | "tickValue" | "volumeMin" | "volumeMax" | "volumeStep" | "tradeMode" | "sessionOpen"
>;

export type VolumeGrid = Pick<SymbolInfoMessage, "volumeMin" | "volumeMax" | "volumeStep">;

const EPS = 1e-9;

export function sidePrice(side: OrderSide, bid: number, ask: number): number {
  return side === "BUY" ? ask : bid;
}

/** The price a position closes at: the bid for a buy, the ask for a sell. */
export function closePrice(side: OrderSide, bid: number, ask: number): number {
  return side === "BUY" ? bid : ask;
}

export function normalizeVolume(volume: number, grid: VolumeGrid): number {
  const step = grid.volumeStep;
  if (!Number.isFinite(volume) || volume < grid.volumeMin || !(step > 0)) return 0;
  const v = Math.min(volume, grid.volumeMax);
  const onGrid = roundTo(Math.floor((v + 1e-12) / step) * step, decimalsOf(step));
  return onGrid < grid.volumeMin ? 0 : onGrid;
}

export function lotsForRisk(
  riskAmount: number,
  entry: number,
  stop: number,
  contract: Pick<ContractSpec, "tickSize" | "tickValue"> & VolumeGrid,
): number {
  if (!(riskAmount > 0) || !(entry > 0) || !(stop > 0) || !(contract.tickSize > 0) || !(contract.tickValue > 0)) return 0;
  if (entry === stop) return 0;
  const lossPerLot = (Math.abs(entry - stop) / contract.tickSize) * contract.tickValue;
  return normalizeVolume(riskAmount / lossPerLot, contract);
}

export function moneyAtTarget(
  side: OrderSide,
  volume: number,
  entry: number,
  target: number,
  tickSize: number,
  tickValue: number,
): number {
  if (!(volume > 0) || !(tickSize > 0) || !(tickValue > 0)) return 0;
  const move = side === "BUY" ? target - entry : entry - target;
  return roundCents((move / tickSize) * tickValue * volume);
}

// ---- tradability ---------------------------------------------------------------

export function tradability(contract: Pick<ContractSpec, "tradeMode" | "sessionOpen"> | null | undefined, side: OrderSide): string | null {
  if (!contract) return null;
  switch (contract.tradeMode) {
    case "DISABLED":
      return "Trading is disabled for this symbol by the broker";
    case "CLOSE_ONLY":
      return "Close-only: the broker allows closing positions but no new orders";
    case "LONG_ONLY":
      if (side === "SELL") return "The broker allows only buy orders on this symbol";
      break;
    case "SHORT_ONLY":
      if (side === "BUY") return "The broker allows only sell orders on this symbol";
      break;
    case "FULL":
      break;
  }
  return contract.sessionOpen ? null : "Market closed";
}

export type MarketBadge = "CLOSED" | "DISABLED" | "CLOSE_ONLY" | "LONG_ONLY" | "SHORT_ONLY";

export const MARKET_BADGE_LABELS: Readonly<Record<MarketBadge, string>> = {
  CLOSED: "Market closed",
  DISABLED: "Trading disabled",
  CLOSE_ONLY: "Close only",
  LONG_ONLY: "Buy only",
  SHORT_ONLY: "Sell only",
};

export function marketBadge(contract: Pick<ContractSpec, "tradeMode" | "sessionOpen"> | null | undefined): MarketBadge | null {
  if (!contract) return null;
  if (contract.tradeMode === "DISABLED") return "DISABLED";
  if (!contract.sessionOpen) return "CLOSED";
  return contract.tradeMode === "FULL" ? null : contract.tradeMode;
}

// ---- default levels -------------------------------------------------------------

export function priceStep(point: number): number {
  return point > 0 ? 10 * point : 0.0001;
}

/** Average true range of the last up to 14 bars, floored at one price step. */
export function defaultDistance(bars: readonly OhlcvBar[], point: number): number {
  const step = priceStep(point);
  const recent = bars.slice(-15);
  let sum = 0;
  let count = 0;
  recent.forEach((bar, i) => {
    const prev = recent[i - 1];
    if (prev === undefined) return;
    sum += Math.max(bar.high - bar.low, Math.abs(bar.high - prev.close), Math.abs(bar.low - prev.close));
    count++;
  });
  const atr = count > 0 ? sum / count : 0;
  const distance = atr > 0 ? atr : 10 * step;
  return Math.max(distance, step);
}

export function defaultPendingEntry(
  action: OrderAction,
  side: OrderSide,
  bid: number,
  ask: number,
  distance: number,
): number {
  const from = sidePrice(side, bid, ask);
  const below = (action === "LIMIT" && side === "BUY") || (action === "STOP" && side === "SELL");
  if (action === "MARKET") return from;
  return below ? from - distance : from + distance;
}

export function defaultStops(side: OrderSide, entry: number, distance: number): { sl: number; tp: number } {
  return side === "BUY"
    ? { sl: entry - distance, tp: entry + 2 * distance }
    : { sl: entry + distance, tp: entry - 2 * distance };
}

// ---- checks -----------------------------------------------------------------------

export interface StagedOrderLevels {
  side: OrderSide;
  action: OrderAction;
  entry: number;
  sl: number;
  tp: number;
}

export type LevelField = "entry" | "sl" | "tp";

/**
 * Every level of an order that is on the wrong side, in the order the rules are checked; the
 * ticket marks each field at once and confirming refuses with the first.
 */
export function stagedOrderProblems(order: StagedOrderLevels, bid: number, ask: number): { field: LevelField; text: string }[] {
  const pending = order.action !== "MARKET";
  if (pending && !(order.entry > 0)) return [{ field: "entry", text: "Set an entry price for the pending order" }];
  const problems: { field: LevelField; text: string }[] = [];
  const buy = order.side === "BUY";
  const price = buy ? ask : bid;
  const quote = buy ? "ask" : "bid";
  const priceKnown = Number.isFinite(price) && price > 0;
  if (pending && priceKnown) {
    const mustBeBelow = (order.action === "LIMIT" && buy) || (order.action === "STOP" && !buy);
    if (mustBeBelow && order.entry >= price) {
      problems.push({ field: "entry", text: `${order.side} ${order.action} entry must be below the current ${quote}` });
    }
    if (!mustBeBelow && order.entry <= price) {
      problems.push({ field: "entry", text: `${order.side} ${order.action} entry must be above the current ${quote}` });
    }
  }
  const reference = pending ? order.entry : priceKnown ? price : 0;
  if (reference > 0) {
    const what = pending ? "entry" : "market price";
    if (order.sl > 0 && (buy ? order.sl >= reference : order.sl <= reference)) {
      problems.push({ field: "sl", text: `Stop-loss must be ${buy ? "below" : "above"} the ${what}` });
    }
    if (order.tp > 0 && (buy ? order.tp <= reference : order.tp >= reference)) {
      problems.push({ field: "tp", text: `Take-profit must be ${buy ? "above" : "below"} the ${what}` });
    }
  }
  return problems;
}

export function stagedOrderCheck(order: StagedOrderLevels, bid: number, ask: number): string | null {
  return stagedOrderProblems(order, bid, ask)[0]?.text ?? null;
}

export function positionStopsCheck(side: OrderSide, price: number | null | undefined, sl: number, tp: number): string | null {
  if (sl < 0 || tp < 0) return "Prices must be positive.";
  if (price === null || price === undefined || !(price > 0)) return null;
  if (side === "BUY") {
    if (sl > 0 && sl >= price) return "A buy stop-loss must be below the bid.";
    if (tp > 0 && tp <= price) return "A buy take-profit must be above the bid.";
  } else {
    if (sl > 0 && sl <= price) return "A sell stop-loss must be above the ask.";
    if (tp > 0 && tp >= price) return "A sell take-profit must be below the ask.";
  }
  return null;
}

// ---- partial closes -------------------------------------------------------------------

export function partVolume(volume: number, grid: Pick<VolumeGrid, "volumeMin" | "volumeStep">): number | null {
  const step = grid.volumeStep > 0 ? grid.volumeStep : 0.01;
  const decimals = Math.min(8, Math.max(0, Math.ceil(-Math.log10(step) - EPS)));
  const part = roundTo(Math.floor(volume / step + EPS) * step, decimals);
  return part > 0 && part >= grid.volumeMin - EPS ? part : null;
}

export const ZERO_VOLUME_TEXT = "Enter a volume greater than 0.";

export function lotsGridText(grid: Pick<VolumeGrid, "volumeMin" | "volumeStep">): string {
  return `Lots must be at least ${grid.volumeMin}, in steps of ${grid.volumeStep}.`;
}

function onGrid(lots: number, grid: Pick<VolumeGrid, "volumeMin" | "volumeStep">): boolean {
  const part = partVolume(lots, grid);
  return part !== null && Math.abs(part - lots) <= EPS;
}

/** A volume to open: above 0, within the broker's limits and on its step grid. */
export function openVolumeCheck(lots: number, grid: VolumeGrid | null): string | null {
  if (!(lots > 0)) return ZERO_VOLUME_TEXT;
  if (grid === null) return null;
  if (!onGrid(lots, grid)) return lotsGridText(grid);
  if (grid.volumeMax > 0 && lots > grid.volumeMax + EPS) return `Lots must be at most ${grid.volumeMax}.`;
  return null;
}

export function partialCloseCheck(
  position: Pick<PositionItem, "volume">,
  lots: number,
  grid: Pick<VolumeGrid, "volumeMin" | "volumeStep">,
): string | null {
  if (!(lots > 0)) return "Enter the lots to close.";
  if (lots >= position.volume) return null;
  if (!onGrid(lots, grid)) return lotsGridText(grid);
  if (roundTo(position.volume - lots, 8) < grid.volumeMin - EPS) {
    return `That would leave less than ${grid.volumeMin} lots open. Close it all instead.`;
  }
  return null;
}

export interface GroupSplit {
  closes: { ticket: number; volume: number }[];
  skipped: number[];
}

/** Closing a fraction of each position; volume 0 closes a position whole. */
export function groupSplit(
  positions: readonly Pick<PositionItem, "ticket" | "volume">[],
  fraction: number,
  grid: Pick<VolumeGrid, "volumeMin" | "volumeStep">,
): GroupSplit {
  if (fraction >= 1) return { closes: positions.map((p) => ({ ticket: p.ticket, volume: 0 })), skipped: [] };
  const split: GroupSplit = { closes: [], skipped: [] };
  for (const p of positions) {
    const part = partVolume(p.volume * fraction, grid);
    if (part === null || part >= p.volume || roundTo(p.volume - part, 8) < grid.volumeMin) {
      split.skipped.push(p.ticket);
    } else {
      split.closes.push({ ticket: p.ticket, volume: part });
    }
  }
  return split;
}

export interface GroupAggregate {
  volume: number;
  averageOpen: number;
  sl: number | "mixed";
  tp: number | "mixed";
  profit: number;
  swap: number;
}

function common(values: number[]): number | "mixed" {
  const first = values[0] ?? 0;
  return values.every((v) => v === first) ? first : "mixed";
}

export function groupAggregate(positions: readonly PositionItem[], digits: number): GroupAggregate {
  let volume = 0;
  let weighted = 0;
  let profit = 0;
  let swap = 0;
  for (const p of positions) {
    volume += p.volume;
    weighted += p.volume * p.openPrice;
    profit += p.profit;
    swap += p.swap;
  }
  volume = roundTo(volume, 8);
  return {
    volume,
    averageOpen: volume > 0 ? roundTo(weighted / volume, digits) : 0,
    sl: common(positions.map((p) => p.sl)),
    tp: common(positions.map((p) => p.tp)),
    profit: roundCents(profit),
    swap: roundCents(swap),
  };
}

export function groupMoneyAtPrice(
  positions: readonly Pick<PositionItem, "side" | "volume" | "openPrice">[],
  price: number,
  tickSize: number,
  tickValue: number,
): number | null {
  if (!(tickSize > 0) || !(tickValue > 0)) return null;
  let sum = 0;
  for (const p of positions) {
    sum += ((price - p.openPrice) * (p.side === "BUY" ? 1 : -1) * tickValue * p.volume) / tickSize;
  }
  return sum;
}

// ---- risk multiples -----------------------------------------------------------------

export const MAX_R_MULTIPLE = 50;

export function riskDistance(openPrice: number, initialStop: number | null | undefined): number | null {
  if (initialStop === null || initialStop === undefined || !(initialStop > 0)) return null;
  const risk = Math.abs(openPrice - initialStop);
  return risk > 0 ? risk : null;
}

export function stopAtMultiple(side: OrderSide, openPrice: number, risk: number, multiple: number, digits: number): number {
  return roundTo(side === "BUY" ? openPrice + multiple * risk : openPrice - multiple * risk, digits);
}

export function currentMultiple(side: OrderSide, openPrice: number, price: number, risk: number): number {
  return side === "BUY" ? (price - openPrice) / risk : (openPrice - price) / risk;
}

/** "1:1.5": the multiple with at most two decimals. */
export function formatMultiple(multiple: number): string {
  return `1:${String(roundTo(multiple, 2))}`;
}

export function multipleCheck(
  side: OrderSide,
  multiple: number,
  newStop: number,
  currentSl: number,
  price: number | null | undefined,
): string | null {
  if (!(multiple > 0 && multiple <= MAX_R_MULTIPLE)) return `Enter an R from 0.1 to ${MAX_R_MULTIPLE}`;
  const buy = side === "BUY";
  if (currentSl > 0 && (buy ? currentSl >= newStop : currentSl <= newStop)) return "The SL is already at or past this level";
  if (price !== null && price !== undefined && price > 0 && (buy ? price <= newStop : price >= newStop)) {
    return `Price has not reached ${formatMultiple(multiple)} yet`;
  }
  return null;
}

/** True when a position of the old list is gone or has shrunk: a close happened. */
export function positionsShrank(before: readonly PositionItem[], after: readonly PositionItem[]): boolean {
  const now = new Map(after.map((p) => [p.ticket, p.volume]));
  return before.some((p) => {
    const v = now.get(p.ticket);
    return v === undefined || p.volume - v > EPS;
  });
}

/**
 * A stop or target moved by dragging its line on the chart. A price of 0 means "none" on
 * the wire, so a drag to or below zero would silently remove the stop: it stops at one
 * price step instead.
 */
export function draggedLevel(price: number, step: number, digits: number): number {
  if (!Number.isFinite(price)) return step;
  return roundTo(Math.max(step, price), digits);
}
