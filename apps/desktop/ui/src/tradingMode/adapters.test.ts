import { afterEach, describe, expect, it } from "vitest";
import type { TickMessage } from "../terminal/protocol";
import { backtestOrders, backtestPositions, quoteFor, subscribeQuotes, type BacktestAccountView, type QuoteSources } from "./adapters";
import { OFF_MIRROR, modeMirror } from "./mirror";

const account: BacktestAccountView = {
  spec: { symbol: "XAUUSD" },
  settings: { spreadPoints: 18 },
  bid: 2000,
  positions: [
    { id: 3, side: "BUY", volume: 0.5, entryPrice: 1990, entryTime: 1_700_000_000, sl: 1980, tp: null },
    { id: 4, side: "SELL", volume: 1, entryPrice: 2001, entryTime: 1_700_000_900, sl: null, tp: 1990 },
  ],
  orders: [{ id: 5, side: "BUY", type: "LIMIT", volume: 0.2, price: 1985, sl: null, tp: 2010, placedAt: 1_700_001_000 }],
};
// Points of 0.01 and 100 ounces a lot, as the simulator would price gold.
const pricing = {
  askOf: (a: BacktestAccountView) => a.bid + a.settings.spreadPoints * 0.01,
  floatingOf: (a: BacktestAccountView, p: BacktestAccountView["positions"][number]) => (p.side === "BUY" ? a.bid - p.entryPrice : p.entryPrice - (a.bid + 0.18)) * p.volume * 100 + 0.004,
};

function sources(start: BacktestAccountView | null) {
  let current = start;
  const ticks = new Set<(t: TickMessage) => void>();
  const accounts = new Set<() => void>();
  const live: TickMessage = { type: "TICK", symbol: "XAUUSD", bid: 2100, ask: 2100.2, spread: 20, ts: 1 };
  const s: QuoteSources<BacktestAccountView> = {
    lastTick: (symbol) => (symbol === "XAUUSD" ? live : undefined),
    subscribeTicks: (_, l) => (ticks.add(l), () => ticks.delete(l)),
    account: () => current,
    subscribeAccount: (l) => (accounts.add(l), () => accounts.delete(l)),
    pricing,
  };
  return {
    s,
    tick: (bid: number) => ticks.forEach((l) => l({ ...live, bid, ask: bid + 0.2 })),
    move: (bid: number) => {
      current = current && { ...current, bid };
      accounts.forEach((l) => l());
    },
    listeners: () => ticks.size + accounts.size,
  };
}

const backtestMode = () => modeMirror.setState({ active: true, phase: "playing", symbol: "XAUUSD", timeframe: "M15", cursor: 1 }, true);
afterEach(() => modeMirror.setState(OFF_MIRROR, true));

describe("the backtest account in the bridge's shapes", () => {
  it("lists positions and orders as live records, none as 0", () => {
    expect(backtestPositions(account, pricing)).toEqual([
      { ticket: 3, symbol: "XAUUSD", side: "BUY", volume: 0.5, openPrice: 1990, sl: 1980, tp: 0, profit: 500, swap: 0, openTime: 1_700_000_000 },
      { ticket: 4, symbol: "XAUUSD", side: "SELL", volume: 1, openPrice: 2001, sl: 0, tp: 1990, profit: 82, swap: 0, openTime: 1_700_000_900 },
    ]);
    expect(backtestOrders(account)).toEqual([{ ticket: 5, symbol: "XAUUSD", action: "LIMIT", side: "BUY", volume: 0.2, price: 1985, sl: 0, tp: 2010, setupTime: 1_700_001_000 }]);
    expect([backtestPositions(null, pricing), backtestOrders(null)]).toEqual([[], []]);
  });
});

describe("quotes in either mode", () => {
  it.each([
    ["live", "XAUUSD", account, { bid: 2100, ask: 2100.2, spread: 20 }],
    ["backtest", "XAUUSD", account, { bid: 2000, ask: 2000.18, spread: 18 }],
    ["backtest", "EURUSD", account, undefined],
    ["backtest", "XAUUSD", { ...account, bid: 0 }, undefined],
    ["backtest", "XAUUSD", null, undefined],
  ] as const)("%s mode, %s", (mode, symbol, acc, quote) => {
    if (mode === "backtest") backtestMode();
    expect(quoteFor(symbol, sources(acc).s)).toEqual(quote);
  });

  it("follow the mode: live ticks, then the backtest's account, then live again, and stop together", () => {
    const src = sources(account);
    const got: number[] = [];
    const stop = subscribeQuotes("XAUUSD", (q) => got.push(q.bid), src.s);
    src.tick(2101);
    src.move(2001); // not in live mode
    backtestMode(); // the flip brings the backtest's quote
    src.tick(2102); // not in backtest mode
    src.move(2002);
    modeMirror.setState(OFF_MIRROR, true); // back to live: the last live tick
    expect(got).toEqual([2101, 2001, 2002, 2100]);
    stop();
    expect(src.listeners()).toBe(0);
    backtestMode();
    expect(got.length).toBe(4);
  });
});
