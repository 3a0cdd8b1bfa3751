// The simulated account of a backtest: orders, fills inside a replayed bar, closes and the
// report's figures. Every operation is pure: it returns a new account or a refusal and never
// changes the account it was given.

import type { OhlcvBar, OrderSide } from "../terminal/protocol";
import { roundCents, roundTo } from "../terminal/numbers";

export interface BacktestSettings {
  initialBalance: number;
  spreadPoints: number;
  commissionPerLot: number;
}

export const DEFAULT_BACKTEST_SETTINGS: BacktestSettings = { initialBalance: 10_000, spreadPoints: 10, commissionPerLot: 0 };

const SETTING_RANGES: Readonly<Record<keyof BacktestSettings, readonly [number, number]>> = {
  initialBalance: [100, 100_000_000],
  spreadPoints: [0, 100_000],
  commissionPerLot: [0, 10_000],
};

export interface BacktestSpec {
  symbol: string;
  digits: number;
  point: number;
  tickSize: number;
  tickValue: number;
  volumeMin: number;
  volumeMax: number;
  volumeStep: number;
}

export type PendingType = "LIMIT" | "STOP";
export type CloseReason = "SL" | "TP" | "MANUAL";

/** How the backtest's screens name why a trade closed. */
export const CLOSE_REASON_LABELS: Readonly<Record<CloseReason, string>> = {
  SL: "Stop-loss",
  TP: "Take-profit",
  MANUAL: "Manual",
};

export interface BacktestPosition {
  id: number;
  side: OrderSide;
  volume: number;
  entryPrice: number;
  entryTime: number;
  sl: number | null;
  tp: number | null;
  /** The stop-loss at opening: the trade's risk, whatever the stop does later. */
  riskSl: number | null;
}

export interface BacktestOrder {
  id: number;
  side: OrderSide;
  type: PendingType;
  volume: number;
  price: number;
  sl: number | null;
  tp: number | null;
  placedAt: number;
}

export interface ClosedTrade {
  id: number;
  /** Only for a partial close: the position the part was split from. */
  positionId?: number;
  side: OrderSide;
  volume: number;
  entryPrice: number;
  entryTime: number;
  exitPrice: number;
  exitTime: number;
  sl: number | null;
  tp: number | null;
  profit: number;
  commission: number;
  net: number;
  reason: CloseReason;
  r: number | null;
}

export interface BacktestAccount {
  spec: BacktestSpec;
  settings: BacktestSettings;
  balance: number;
  positions: readonly BacktestPosition[];
  orders: readonly BacktestOrder[];
  trades: readonly ClosedTrade[];
  nextId: number;
  bid: number;
  time: number;
}

export type AccountResult = { ok: true; account: BacktestAccount } | { ok: false; error: string };

const EPS = 1e-9;
const TIE = 1e-12;
const MAX_FILLS_PER_SEGMENT = 1000;

export function normalizeBacktestSettings(value: unknown): BacktestSettings {
  const record = typeof value === "object" && value !== null ? (value as Record<string, unknown>) : {};
  const out = { ...DEFAULT_BACKTEST_SETTINGS };
  for (const key of Object.keys(SETTING_RANGES) as (keyof BacktestSettings)[]) {
    const v = record[key];
    const [lo, hi] = SETTING_RANGES[key];
    if (typeof v === "number" && Number.isFinite(v)) out[key] = Math.min(hi, Math.max(lo, v));
  }
  return out;
}

export function newBacktestAccount(spec: BacktestSpec, settings: BacktestSettings, bid: number, time: number): BacktestAccount {
  return { spec, settings, balance: settings.initialBalance, positions: [], orders: [], trades: [], nextId: 1, bid, time };
}

// ---- prices and money -------------------------------------------------------------------

export function spread(account: Pick<BacktestAccount, "spec" | "settings">): number {
  return account.settings.spreadPoints * account.spec.point;
}

export function ask(account: Pick<BacktestAccount, "spec" | "settings" | "bid">): number {
  return roundTo(account.bid + spread(account), account.spec.digits);
}

/** A buy closes at the bid, a sell at the ask. */
export function closeOutPrice(account: BacktestAccount, side: OrderSide): number {
  return side === "BUY" ? account.bid : ask(account);
}

function moveMoney(spec: BacktestSpec, side: OrderSide, volume: number, entry: number, price: number): number {
  if (!(spec.tickSize > 0)) return 0;
  return ((price - entry) * (side === "BUY" ? 1 : -1) * spec.tickValue * volume) / spec.tickSize;
}

function commissionOf(settings: BacktestSettings, volume: number): number {
  return roundCents(settings.commissionPerLot * volume);
}

/** The money of a move to the close-out price, less the commission the close will charge. */
export function floatingResult(account: BacktestAccount, position: BacktestPosition): number {
  const price = closeOutPrice(account, position.side);
  return moveMoney(account.spec, position.side, position.volume, position.entryPrice, price) - commissionOf(account.settings, position.volume);
}

export function openProfit(account: BacktestAccount): number {
  let sum = 0;
  for (const p of account.positions) sum += floatingResult(account, p);
  return sum;
}

export function equity(account: BacktestAccount): number {
  return account.balance + openProfit(account);
}

/** The money lost if the price went from `from` to the stop `to`; 0 without one. */
export function riskToStop(spec: BacktestSpec, side: OrderSide, volume: number, from: number, to: number | null): number {
  if (to === null) return 0;
  return Math.max(0, -moveMoney(spec, side, volume, from, to));
}

// ---- volumes and stops ------------------------------------------------------------------

function volumeStep(spec: BacktestSpec): number {
  return spec.volumeStep > 0 ? spec.volumeStep : 0.01;
}

function volumeText(spec: BacktestSpec): string {
  return `Volume must be between ${spec.volumeMin} and ${spec.volumeMax} lots, in steps of ${volumeStep(spec)}.`;
}

/** The volume on the grid of steps, or the refusal. */
export function normalizeBacktestVolume(spec: BacktestSpec, volume: number): number | string {
  const step = volumeStep(spec);
  const decimals = Math.max(0, Math.ceil(-Math.log10(step) - EPS));
  const v = Number((Math.round(volume / step) * step).toFixed(decimals));
  if (!Number.isFinite(v) || !(v > 0) || v < spec.volumeMin - EPS || v > spec.volumeMax + EPS) return volumeText(spec);
  return v;
}

function stopsProblem(side: OrderSide, sl: number | null, tp: number | null, reference: number): string | null {
  if (sl !== null) {
    if (!(sl > 0)) return "Stop-loss must be a price.";
    if (side === "BUY" && sl >= reference) return "A buy stop-loss must be below the price.";
    if (side === "SELL" && sl <= reference) return "A sell stop-loss must be above the price.";
  }
  if (tp !== null) {
    if (!(tp > 0)) return "Take-profit must be a price.";
    if (side === "BUY" && tp <= reference) return "A buy take-profit must be above the price.";
    if (side === "SELL" && tp >= reference) return "A sell take-profit must be below the price.";
  }
  return null;
}

const refuse = (error: string): AccountResult => ({ ok: false, error });
const accept = (account: BacktestAccount): AccountResult => ({ ok: true, account });

// ---- orders -----------------------------------------------------------------------------

export function marketOrder(account: BacktestAccount, side: OrderSide, volume: number, sl: number | null, tp: number | null): AccountResult {
  const lots = normalizeBacktestVolume(account.spec, volume);
  if (typeof lots === "string") return refuse(lots);
  if (!(account.bid > 0)) return refuse("No replay price yet.");
  const problem = stopsProblem(side, sl, tp, closeOutPrice(account, side));
  if (problem !== null) return refuse(problem);
  const position: BacktestPosition = {
    id: account.nextId,
    side,
    volume: lots,
    entryPrice: side === "BUY" ? ask(account) : account.bid,
    entryTime: account.time,
    sl,
    tp,
    riskSl: sl,
  };
  return accept({ ...account, positions: [...account.positions, position], nextId: account.nextId + 1 });
}

function pendingProblem(account: BacktestAccount, side: OrderSide, type: PendingType, price: number, volume: number, sl: number | null, tp: number | null): string | number {
  const lots = normalizeBacktestVolume(account.spec, volume);
  if (typeof lots === "string") return lots;
  if (!(price > 0)) return "Enter the order price.";
  if (!(account.bid > 0)) return "No replay price yet.";
  const reference = side === "BUY" ? ask(account) : account.bid;
  const below = (side === "BUY") === (type === "LIMIT");
  if (below ? !(price < reference) : !(price > reference)) {
    return `A ${side === "BUY" ? "Buy" : "Sell"} ${type === "LIMIT" ? "limit" : "stop"} must be ${below ? "below" : "above"} the ${side === "BUY" ? "ask" : "bid"}.`;
  }
  return stopsProblem(side, sl, tp, roundTo(price, account.spec.digits)) ?? lots;
}

export function placeOrder(
  account: BacktestAccount,
  side: OrderSide,
  type: PendingType,
  price: number,
  volume: number,
  sl: number | null,
  tp: number | null,
): AccountResult {
  const checked = pendingProblem(account, side, type, price, volume, sl, tp);
  if (typeof checked === "string") return refuse(checked);
  const order: BacktestOrder = { id: account.nextId, side, type, volume: checked, price: roundTo(price, account.spec.digits), sl, tp, placedAt: account.time };
  return accept({ ...account, orders: [...account.orders, order], nextId: account.nextId + 1 });
}

export function cancelOrder(account: BacktestAccount, id: number): AccountResult {
  if (!account.orders.some((o) => o.id === id)) return accept(account);
  return accept({ ...account, orders: account.orders.filter((o) => o.id !== id) });
}

export function modifyOrder(account: BacktestAccount, id: number, price: number, sl: number | null, tp: number | null): AccountResult {
  const order = account.orders.find((o) => o.id === id);
  if (order === undefined) return refuse("That order is gone.");
  const checked = pendingProblem(account, order.side, order.type, price, order.volume, sl, tp);
  if (typeof checked === "string") return refuse(checked);
  const changed: BacktestOrder = { ...order, price: roundTo(price, account.spec.digits), sl, tp };
  return accept({ ...account, orders: account.orders.map((o) => (o.id === id ? changed : o)) });
}

export function modifyPosition(account: BacktestAccount, id: number, sl: number | null, tp: number | null): AccountResult {
  const position = account.positions.find((p) => p.id === id);
  if (position === undefined) return refuse("That position is closed.");
  const problem = stopsProblem(position.side, sl, tp, closeOutPrice(account, position.side));
  if (problem !== null) return refuse(problem);
  return accept({ ...account, positions: account.positions.map((p) => (p.id === id ? { ...p, sl, tp } : p)) });
}

// ---- closing ----------------------------------------------------------------------------

function closedTrade(account: Pick<BacktestAccount, "spec" | "settings">, p: BacktestPosition, price: number, time: number, reason: CloseReason): ClosedTrade {
  const { spec, settings } = account;
  const exitPrice = roundTo(price, spec.digits);
  const profit = roundCents(moveMoney(spec, p.side, p.volume, p.entryPrice, exitPrice));
  const commission = commissionOf(settings, p.volume);
  const net = roundCents(profit - commission);
  const risk = p.riskSl === null ? 0 : Math.abs(moveMoney(spec, p.side, p.volume, p.entryPrice, p.riskSl));
  return {
    id: p.id,
    side: p.side,
    volume: p.volume,
    entryPrice: p.entryPrice,
    entryTime: p.entryTime,
    exitPrice,
    exitTime: time,
    sl: p.riskSl,
    tp: p.tp,
    profit,
    commission,
    net,
    reason,
    r: risk > 0 ? Math.round((net / risk) * 100) / 100 : null,
  };
}

function withClosed(account: BacktestAccount, trade: ClosedTrade, keep: readonly BacktestPosition[]): BacktestAccount {
  return { ...account, positions: keep, trades: [...account.trades, trade], balance: roundCents(account.balance + trade.net) };
}

export function closePosition(account: BacktestAccount, id: number): AccountResult {
  const position = account.positions.find((p) => p.id === id);
  if (position === undefined) return accept(account);
  const trade = closedTrade(account, position, closeOutPrice(account, position.side), account.time, "MANUAL");
  return accept(withClosed(account, trade, account.positions.filter((p) => p.id !== id)));
}

export function closePartial(account: BacktestAccount, id: number, volume: number): AccountResult {
  const position = account.positions.find((p) => p.id === id);
  if (position === undefined) return refuse("That position is closed.");
  const part = normalizeBacktestVolume(account.spec, Math.min(volume, position.volume));
  if (typeof part === "string") return refuse(part);
  const rest = Number((position.volume - part).toFixed(8));
  if (rest <= EPS) return closePosition(account, id);
  if (rest < account.spec.volumeMin - EPS) {
    return refuse(`That would leave ${rest} lots, under the ${account.spec.volumeMin} lot minimum. Close the whole position instead.`);
  }
  const split: BacktestPosition = { ...position, id: account.nextId, volume: part };
  const trade: ClosedTrade = { ...closedTrade(account, split, closeOutPrice(account, split.side), account.time, "MANUAL"), positionId: position.id };
  const keep = account.positions.map((p) => (p.id === id ? { ...p, volume: rest } : p));
  return accept({ ...withClosed(account, trade, keep), nextId: account.nextId + 1 });
}

export function closeAll(account: BacktestAccount): AccountResult {
  let next: BacktestAccount = { ...account, orders: [] };
  for (const p of account.positions) {
    const trade = closedTrade(next, p, closeOutPrice(next, p.side), next.time, "MANUAL");
    next = withClosed(next, trade, next.positions.filter((q) => q.id !== p.id));
  }
  return accept(next);
}

// ---- the fill model ---------------------------------------------------------------------

/** The account while bars are applied: one copy of the lists for a whole run of bars. */
interface Work {
  spec: BacktestSpec;
  settings: BacktestSettings;
  spread: number;
  tolerance: number;
  balance: number;
  positions: BacktestPosition[];
  orders: BacktestOrder[];
  trades: ClosedTrade[];
  /** The trades list is still the input account's and must be copied before a push. */
  tradesShared: boolean;
}

interface Hit {
  fill: number;
  distance: number;
  rank: number;
  /** Positions before orders, each in list order. */
  order: number;
  kind: "SL" | "TP" | "ORDER";
  index: number;
}

function reach(down: boolean, level: number, start: number, end: number, tol: number): number | null {
  if (down) {
    if (start <= level + tol) return Math.min(start, level);
    return end <= level + tol ? level : null;
  }
  if (start >= level - tol) return Math.max(start, level);
  return end >= level - tol ? level : null;
}

function consider(best: Hit | null, fill: number, start: number, rank: number, order: number, kind: Hit["kind"], index: number): Hit | null {
  const distance = Math.abs(fill - start);
  if (best !== null) {
    if (distance > best.distance + TIE) return best;
    if (Math.abs(distance - best.distance) <= TIE && (rank > best.rank || (rank === best.rank && order > best.order))) return best;
  }
  return { fill, distance, rank, order, kind, index };
}

function firstHit(w: Work, start: number, end: number): Hit | null {
  const { spread: s, tolerance: tol } = w;
  let best: Hit | null = null;
  let n = 0;
  for (let i = 0; i < w.positions.length; i++) {
    const p = w.positions[i] as BacktestPosition;
    const buy = p.side === "BUY";
    if (p.sl !== null) {
      const f = reach(buy, buy ? p.sl : p.sl - s, start, end, tol);
      if (f !== null) best = consider(best, f, start, 0, n, "SL", i);
    }
    if (p.tp !== null) {
      const f = reach(!buy, buy ? p.tp : p.tp - s, start, end, tol);
      if (f !== null) best = consider(best, f, start, 1, n, "TP", i);
    }
    n++;
  }
  for (let i = 0; i < w.orders.length; i++) {
    const o = w.orders[i] as BacktestOrder;
    const buy = o.side === "BUY";
    const level = buy ? o.price - s : o.price;
    // A buy limit and a sell stop wait for the price to fall to them.
    const down = buy === (o.type === "LIMIT");
    const f = reach(down, level, start, end, tol);
    if (f !== null) best = consider(best, f, start, 2, n, "ORDER", i);
    n++;
  }
  return best;
}

function fill(w: Work, hit: Hit, time: number): void {
  if (hit.kind === "ORDER") {
    const o = w.orders[hit.index] as BacktestOrder;
    const price = o.side === "BUY" ? hit.fill + w.spread : hit.fill;
    w.orders.splice(hit.index, 1);
    w.positions.push({ id: o.id, side: o.side, volume: o.volume, entryPrice: roundTo(price, w.spec.digits), entryTime: time, sl: o.sl, tp: o.tp, riskSl: o.sl });
    return;
  }
  const p = w.positions[hit.index] as BacktestPosition;
  const price = p.side === "BUY" ? hit.fill : hit.fill + w.spread;
  const trade = closedTrade(w, p, price, time, hit.kind);
  w.positions.splice(hit.index, 1);
  if (w.tradesShared) {
    w.trades = [...w.trades];
    w.tradesShared = false;
  }
  w.trades.push(trade);
  w.balance = roundCents(w.balance + trade.net);
}

function walkBar(w: Work, bar: OhlcvBar): void {
  const up = bar.close >= bar.open;
  const path = up ? [bar.open, bar.open, bar.low, bar.high, bar.close] : [bar.open, bar.open, bar.high, bar.low, bar.close];
  let price = bar.open;
  for (let seg = 1; seg < path.length; seg++) {
    const end = path[seg] as number;
    for (let k = 0; k < MAX_FILLS_PER_SEGMENT; k++) {
      if (w.positions.length === 0 && w.orders.length === 0) break;
      const hit = firstHit(w, price, end);
      if (hit === null) break;
      fill(w, hit, bar.time);
      price = hit.fill;
    }
    price = end;
  }
}

/** The account after the bars, in order: stops, targets and pending orders filled inside each. */
export function applyBars(account: BacktestAccount, bars: readonly OhlcvBar[]): BacktestAccount {
  const last = bars[bars.length - 1];
  if (last === undefined) return account;
  const w: Work = {
    spec: account.spec,
    settings: account.settings,
    spread: spread(account),
    tolerance: account.spec.point / 2,
    balance: account.balance,
    positions: [...account.positions],
    orders: [...account.orders],
    trades: account.trades as ClosedTrade[],
    tradesShared: true,
  };
  for (const bar of bars) {
    if (w.positions.length === 0 && w.orders.length === 0) continue;
    walkBar(w, bar);
  }
  return { ...account, balance: w.balance, positions: w.positions, orders: w.orders, trades: w.trades, bid: last.close, time: last.time };
}

export function applyBar(account: BacktestAccount, bar: OhlcvBar): BacktestAccount {
  return applyBars(account, [bar]);
}

// ---- the report -------------------------------------------------------------------------

export interface BacktestStats {
  trades: number;
  wins: number;
  losses: number;
  winRate: number | null;
  net: number;
  grossProfit: number;
  grossLoss: number;
  profitFactor: number | null;
  avgWin: number | null;
  avgLoss: number | null;
  avgR: number | null;
  rTrades: number;
  expectancy: number | null;
  maxDrawdown: number;
  maxDrawdownPct: number;
  returnPct: number;
  largestWin: number;
  largestLoss: number;
  maxConsecutiveLosses: number;
  commission: number;
}

function byExit(trades: readonly ClosedTrade[]): ClosedTrade[] {
  return [...trades].sort((a, b) => a.exitTime - b.exitTime || a.id - b.id);
}

export function backtestStats(startingBalance: number, trades: readonly ClosedTrade[]): BacktestStats {
  let wins = 0;
  let losses = 0;
  let grossProfit = 0;
  let grossLoss = 0;
  let largestWin = 0;
  let largestLoss = 0;
  let streak = 0;
  let longest = 0;
  let rSum = 0;
  let rTrades = 0;
  let commission = 0;
  let balance = startingBalance;
  let peak = startingBalance;
  let maxDrawdown = 0;
  let maxDrawdownPct = 0;
  for (const t of byExit(trades)) {
    if (t.net > 0) {
      wins++;
      grossProfit += t.net;
      largestWin = Math.max(largestWin, t.net);
      streak = 0;
    } else if (t.net < 0) {
      losses++;
      grossLoss += -t.net;
      largestLoss = Math.min(largestLoss, t.net);
      streak++;
      longest = Math.max(longest, streak);
    }
    if (t.r !== null) {
      rSum += t.r;
      rTrades++;
    }
    commission += t.commission;
    balance += t.net;
    peak = Math.max(peak, balance);
    const drawdown = peak - balance;
    maxDrawdown = Math.max(maxDrawdown, drawdown);
    if (peak > 0) maxDrawdownPct = Math.max(maxDrawdownPct, drawdown / peak);
  }
  const count = trades.length;
  const net = roundCents(grossProfit - grossLoss);
  return {
    trades: count,
    wins,
    losses,
    winRate: count > 0 ? wins / count : null,
    net,
    grossProfit: roundCents(grossProfit),
    grossLoss: roundCents(grossLoss),
    profitFactor: grossLoss > 0 ? grossProfit / grossLoss : null,
    avgWin: wins > 0 ? roundCents(grossProfit / wins) : null,
    avgLoss: losses > 0 ? roundCents(-grossLoss / losses) : null,
    avgR: rTrades > 0 ? Math.round((rSum / rTrades) * 100) / 100 : null,
    rTrades,
    expectancy: count > 0 ? roundCents(net / count) : null,
    maxDrawdown: roundCents(maxDrawdown),
    maxDrawdownPct,
    returnPct: startingBalance > 0 ? net / startingBalance : 0,
    largestWin: roundCents(largestWin),
    largestLoss: roundCents(largestLoss),
    maxConsecutiveLosses: longest,
    commission: roundCents(commission),
  };
}

export interface BalancePoint {
  time: number;
  balance: number;
  tradeId?: number;
}

export function balanceCurve(startingBalance: number, trades: readonly ClosedTrade[], startTime: number): BalancePoint[] {
  const points: BalancePoint[] = [{ time: startTime, balance: startingBalance }];
  let balance = startingBalance;
  for (const t of byExit(trades)) {
    balance += t.net;
    points.push({ time: t.exitTime, balance: roundCents(balance), tradeId: t.id });
  }
  return points;
}
