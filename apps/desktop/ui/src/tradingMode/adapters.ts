// The backtest account as the trading screens know the live one: one command entry, one price
// source, and positions and orders in the bridge's record shapes.

import { roundCents } from "../terminal/numbers";
import { commandRequestId, type ExecutionAckMessage, type FrontendToBridgeCommand, type PendingOrderItem, type PositionItem, type TickMessage } from "../terminal/protocol";
import { runBacktestCommand } from "./channel";
import { currentTradingMode, modeMirror, type TradingMode } from "./mirror";

type Side = PositionItem["side"];

/** What the adapters read of the simulated account (its records are the simulator's). */
export interface BacktestAccountView {
  spec: { symbol: string };
  settings: { spreadPoints: number };
  bid: number;
  positions: readonly { id: number; side: Side; volume: number; entryPrice: number; entryTime: number; sl: number | null; tp: number | null }[];
  orders: readonly { id: number; side: Side; type: "LIMIT" | "STOP"; volume: number; price: number; sl: number | null; tp: number | null; placedAt: number }[];
}

/** The simulator's prices of an account. */
export interface BacktestPricing<A extends BacktestAccountView> {
  /** Bid plus the spread, rounded to the instrument's digits. */
  askOf(account: A): number;
  /** The floating result of one of its open positions. */
  floatingOf(account: A, position: A["positions"][number]): number;
}

export interface Quote {
  bid: number;
  ask: number;
  spread: number;
}

export function backtestPositions<A extends BacktestAccountView>(account: A | null, pricing: BacktestPricing<A>): PositionItem[] {
  if (account === null) return [];
  return account.positions.map((p) => ({
    ticket: p.id,
    symbol: account.spec.symbol,
    side: p.side,
    volume: p.volume,
    openPrice: p.entryPrice,
    sl: p.sl ?? 0,
    tp: p.tp ?? 0,
    profit: roundCents(pricing.floatingOf(account, p)),
    swap: 0,
    openTime: p.entryTime,
  }));
}

export function backtestOrders(account: BacktestAccountView | null): PendingOrderItem[] {
  if (account === null) return [];
  return account.orders.map((o) => ({
    ticket: o.id,
    symbol: account.spec.symbol,
    action: o.type,
    side: o.side,
    volume: o.volume,
    price: o.price,
    sl: o.sl ?? 0,
    tp: o.tp ?? 0,
    setupTime: o.placedAt,
  }));
}

/** Where the adapters find the live quotes and the backtest account. */
export interface QuoteSources<A extends BacktestAccountView> {
  lastTick(symbol: string): TickMessage | undefined;
  subscribeTicks(symbol: string, listener: (tick: TickMessage) => void): () => void;
  account(): A | null;
  subscribeAccount(listener: () => void): () => void;
  pricing: BacktestPricing<A>;
}

function backtestQuote<A extends BacktestAccountView>(symbol: string, sources: QuoteSources<A>): Quote | undefined {
  const account = sources.account();
  if (account === null || account.spec.symbol !== symbol || !(account.bid > 0)) return undefined;
  return { bid: account.bid, ask: sources.pricing.askOf(account), spread: account.settings.spreadPoints };
}

/** The symbol's quote in the mode the window trades in now. */
export function quoteFor<A extends BacktestAccountView>(symbol: string, sources: QuoteSources<A>): Quote | undefined {
  if (currentTradingMode() === "backtest") return backtestQuote(symbol, sources);
  const tick = sources.lastTick(symbol);
  return tick === undefined ? undefined : { bid: tick.bid, ask: tick.ask, spread: tick.spread };
}

/**
 * Calls `listener` with live ticks while the mode is live, with the backtest's quote whenever
 * its account changes while the mode is backtest, and with the new mode's quote when it flips.
 */
export function subscribeQuotes<A extends BacktestAccountView>(symbol: string, listener: (quote: Quote) => void, sources: QuoteSources<A>): () => void {
  const stopTicks = sources.subscribeTicks(symbol, (tick) => {
    if (currentTradingMode() === "live") listener({ bid: tick.bid, ask: tick.ask, spread: tick.spread });
  });
  const stopAccount = sources.subscribeAccount(() => {
    if (currentTradingMode() !== "backtest") return;
    const q = backtestQuote(symbol, sources);
    if (q !== undefined) listener(q);
  });
  let mode = currentTradingMode();
  const stopMode = modeMirror.subscribe(() => {
    const now = currentTradingMode();
    if (now === mode) return;
    mode = now;
    const q = quoteFor(symbol, sources);
    if (q !== undefined) listener(q);
  });
  return () => {
    stopTicks();
    stopAccount();
    stopMode();
  };
}

/** Sends a command to the live bridge; rejects when it could not be sent. */
export type LiveSend = (command: FrontendToBridgeCommand) => Promise<void>;

/** What the live sender uses of the terminal store. */
export interface LiveStore {
  getState(): { sendCommand(command: FrontendToBridgeCommand): Promise<void>; lastAck: ExecutionAckMessage | null };
}

/**
 * The terminal store's send, rejecting when the command did not go out. The store keeps a send
 * that failed as the command's failed acknowledgement (return code -1) and resolves; that
 * acknowledgement, set while the send was awaited, is the failure.
 */
export function liveSend(store: LiveStore): LiveSend {
  return async (command) => {
    const before = store.getState().lastAck;
    await store.getState().sendCommand(command);
    const ack = store.getState().lastAck;
    const id = commandRequestId(command);
    if (ack !== before && ack !== null && id !== undefined && ack.requestId === id && !ack.success && ack.retcode === -1) {
      throw new Error(ack.errorMessage ?? "The command could not be sent");
    }
  };
}

/**
 * The trade screens' one entry for a command: the backtest in backtest mode (null when taken,
 * else why not), the bridge in live mode (null once sent; a failed send rejects).
 */
export async function routeCommand(mode: TradingMode, command: FrontendToBridgeCommand, sendLive: LiveSend): Promise<string | null> {
  if (mode === "backtest") return runBacktestCommand(command);
  await sendLive(command);
  return null;
}
