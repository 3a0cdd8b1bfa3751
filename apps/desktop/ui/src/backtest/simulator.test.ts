import { describe, expect, it } from "vitest";
import type { OhlcvBar } from "../terminal/protocol";
import {
  applyBar,
  applyBars,
  backtestStats,
  balanceCurve,
  closeAll,
  closePartial,
  closePosition,
  equity,
  marketOrder,
  modifyOrder,
  modifyPosition,
  newBacktestAccount,
  normalizeBacktestSettings,
  normalizeBacktestVolume,
  placeOrder,
  type AccountResult,
  type BacktestAccount,
  type BacktestSpec,
  type ClosedTrade,
} from "./simulator";

const SPEC: BacktestSpec = { symbol: "EURUSD", digits: 5, point: 0.00001, tickSize: 0.00001, tickValue: 1, volumeMin: 0.01, volumeMax: 100, volumeStep: 0.01 };
const T0 = 1_710_000_000;

function deepFreeze<T>(value: T): T {
  if (typeof value === "object" && value !== null) {
    for (const v of Object.values(value)) deepFreeze(v);
    Object.freeze(value);
  }
  return value;
}

/** A frozen account at bid 1.1000 with a 20-point spread (ask 1.1002). */
function account(spreadPoints = 20, spec: BacktestSpec = SPEC): BacktestAccount {
  return deepFreeze(newBacktestAccount(spec, { initialBalance: 10_000, spreadPoints, commissionPerLot: 0 }, 1.1, T0));
}

function ok(result: AccountResult): BacktestAccount {
  if (!result.ok) throw new Error(result.error);
  return deepFreeze(result.account);
}

const bar = (open: number, high: number, low: number, close: number, time = T0 + 60): OhlcvBar => ({ time, open, high, low, close, volume: 1 });

describe("fills inside one bar", () => {
  type Case = [string, (a: BacktestAccount) => BacktestAccount, OhlcvBar, Partial<ClosedTrade>[], number];
  const buy = (sl: number | null, tp: number | null) => (a: BacktestAccount) => ok(marketOrder(a, "BUY", 1, sl, tp));
  const sell = (sl: number | null, tp: number | null) => (a: BacktestAccount) => ok(marketOrder(a, "SELL", 1, sl, tp));
  const cases: Case[] = [
    ["a bullish bar reaching both stops fills the stop-loss first", buy(1.099, 1.101), bar(1.1, 1.102, 1.098, 1.101), [{ reason: "SL", exitPrice: 1.099 }], 0],
    ["a bearish bar reaching both stops fills the take-profit", buy(1.099, 1.101), bar(1.1, 1.102, 1.098, 1.0995), [{ reason: "TP", exitPrice: 1.101 }], 0],
    ["a buy stop-loss passed by a gap fills at the open", buy(1.099, null), bar(1.097, 1.0975, 1.096, 1.097), [{ reason: "SL", exitPrice: 1.097 }], 0],
    ["a sell take-profit passed by a gap fills at the better open", sell(null, 1.099), bar(1.097, 1.098, 1.096, 1.0975), [{ reason: "TP", exitPrice: 1.0972 }], 0],
    ["a sell stop-loss fills when the bid reaches it less the spread, at the ask", sell(1.101, null), bar(1.1, 1.1008, 1.0999, 1.1005), [{ reason: "SL", exitPrice: 1.101 }], 0],
    ["a sell stop-loss within the spread does not fill on a bid below it", sell(1.101, null), bar(1.1, 1.10075, 1.0999, 1.1005), [], 1],
    ["a bar that reaches nothing fills nothing", buy(1.09, 1.11), bar(1.1, 1.105, 1.095, 1.1), [], 1],
  ];
  it.each(cases)("%s", (_name, open, b, trades, positionsLeft) => {
    const before = open(account());
    const after = applyBar(before, b);
    expect(after.trades).toMatchObject(trades);
    for (const t of after.trades) expect(t.exitTime).toBe(b.time);
    expect(after.positions).toHaveLength(positionsLeft);
    expect(after.bid).toBe(b.close);
    expect(after.time).toBe(b.time);
  });

  it("a buy limit and its own stop-loss fill in the same bar, both at the bar's open time", () => {
    const a = ok(placeOrder(account(), "BUY", "LIMIT", 1.0995, 1, 1.099, null));
    const after = applyBar(a, bar(1.1, 1.1003, 1.0985, 1.1001));
    expect(after.orders).toEqual([]);
    expect(after.trades).toMatchObject([{ id: 1, reason: "SL", entryPrice: 1.0995, exitPrice: 1.099, entryTime: T0 + 60, exitTime: T0 + 60, sl: 1.099 }]);
  });

  it("a buy stop-loss and a sell stop at the same price: the stop-loss fills first", () => {
    let a = ok(marketOrder(account(), "BUY", 1, 1.099, null));
    a = ok(placeOrder(a, "SELL", "STOP", 1.099, 1, null, null));
    const after = applyBar(a, bar(1.1, 1.1, 1.098, 1.0985));
    expect(after.trades.map((t) => t.id)).toEqual([1]);
    expect(after.positions).toMatchObject([{ id: 2, side: "SELL", entryPrice: 1.099 }]);
  });

  it.each([
    ["buy stop fills at the ask above", "BUY", "STOP", 1.1012, bar(1.1, 1.102, 1.0998, 1.1015), 1.1012],
    ["sell limit fills at the bid", "SELL", "LIMIT", 1.1008, bar(1.1, 1.101, 1.0999, 1.1005), 1.1008],
    ["buy limit passed by a gap fills at the better ask", "BUY", "LIMIT", 1.0995, bar(1.099, 1.0992, 1.0985, 1.0991), 1.0992],
  ] as const)("%s", (_name, side, type, price, b, entry) => {
    const after = applyBar(ok(placeOrder(account(), side, type, price, 1, null, null)), b);
    expect(after.positions).toMatchObject([{ id: 1, side, entryPrice: entry, entryTime: b.time }]);
  });

  it("many bars in one pass match bar by bar, and nothing open only moves the price", () => {
    const a = ok(placeOrder(ok(marketOrder(account(), "BUY", 1, 1.095, 1.104)), "SELL", "LIMIT", 1.102, 1, 1.106, 1.097));
    const bars = [bar(1.1, 1.101, 1.099, 1.1005, T0 + 60), bar(1.1005, 1.1025, 1.1, 1.102, T0 + 120), bar(1.102, 1.105, 1.096, 1.0965, T0 + 180)];
    const stepwise = bars.reduce(applyBar, a);
    expect(applyBars(a, bars)).toEqual(stepwise);
    expect(stepwise.trades.map((t) => [t.id, t.reason])).toEqual([
      [1, "TP"],
      [2, "TP"],
    ]);
    const idle = applyBars(account(), bars);
    expect(idle).toMatchObject({ bid: 1.0965, time: T0 + 180, trades: [] });
  });
});

describe("volumes", () => {
  it.each([
    [0.123, SPEC, 0.12],
    [0.125, { ...SPEC, volumeStep: 0 }, 0.13],
    [2, { ...SPEC, volumeStep: 0.5 }, 2],
    [1.26, { ...SPEC, volumeStep: 0.5 }, 1.5],
    [0, SPEC, "Volume must be between 0.01 and 100 lots, in steps of 0.01."],
    [0.004, SPEC, "Volume must be between 0.01 and 100 lots, in steps of 0.01."],
    [100.004, SPEC, 100],
    [101, SPEC, "Volume must be between 0.01 and 100 lots, in steps of 0.01."],
    [Number.NaN, SPEC, "Volume must be between 0.01 and 100 lots, in steps of 0.01."],
  ])("%s lots", (volume, spec, want) => {
    expect(normalizeBacktestVolume(spec, volume)).toBe(want);
  });
});

describe("refusals", () => {
  const a = account();
  const withOrder = ok(placeOrder(a, "BUY", "LIMIT", 1.099, 1, null, null));
  const withBuy = ok(marketOrder(a, "BUY", 1, null, null));
  it.each<[string, AccountResult]>([
    ["No replay price yet.", marketOrder({ ...a, bid: 0 }, "BUY", 1, null, null)],
    ["No replay price yet.", placeOrder({ ...a, bid: 0 }, "BUY", "LIMIT", 1, 1, null, null)],
    ["Enter the order price.", placeOrder(a, "BUY", "LIMIT", 0, 1, null, null)],
    ["Stop-loss must be a price.", marketOrder(a, "BUY", 1, 0, null)],
    ["A buy stop-loss must be below the price.", marketOrder(a, "BUY", 1, 1.1, null)],
    ["A sell stop-loss must be above the price.", marketOrder(a, "SELL", 1, 1.1002, null)],
    ["Take-profit must be a price.", marketOrder(a, "SELL", 1, null, -1)],
    ["A buy take-profit must be above the price.", marketOrder(a, "BUY", 1, null, 1.1)],
    ["A sell take-profit must be below the price.", marketOrder(a, "SELL", 1, null, 1.1002)],
    ["A Buy limit must be below the ask.", placeOrder(a, "BUY", "LIMIT", 1.1002, 1, null, null)],
    ["A Buy stop must be above the ask.", placeOrder(a, "BUY", "STOP", 1.1001, 1, null, null)],
    ["A Sell limit must be above the bid.", placeOrder(a, "SELL", "LIMIT", 1.1, 1, null, null)],
    ["A Sell stop must be below the bid.", placeOrder(a, "SELL", "STOP", 1.1, 1, null, null)],
    ["A buy stop-loss must be below the price.", placeOrder(a, "BUY", "LIMIT", 1.099, 1, 1.099, null)],
    ["That order is gone.", modifyOrder(a, 9, 1.09, null, null)],
    ["A Buy limit must be below the ask.", modifyOrder(withOrder, 1, 1.2, null, null)],
    ["That position is closed.", modifyPosition(a, 9, null, null)],
    ["A buy take-profit must be above the price.", modifyPosition(withBuy, 1, null, 1.09)],
    ["That position is closed.", closePartial(a, 9, 0.1)],
    ["Volume must be between 0.01 and 100 lots, in steps of 0.01.", marketOrder(a, "BUY", -1, null, null)],
  ])("%s", (text, result) => {
    expect(result).toEqual({ ok: false, error: text });
  });

  it("changes nothing for ids that are not there", () => {
    expect(closePosition(a, 5)).toEqual({ ok: true, account: a });
  });
});

describe("closing", () => {
  it("closes part of a position under a new id and keeps the rest under the old one", () => {
    const spec = { ...SPEC, volumeMin: 0.1 };
    const a = ok(marketOrder(account(20, spec), "BUY", 0.5, 1.099, null));
    const moved = { ...a, bid: 1.101 };
    const after = ok(closePartial(moved, 1, 0.3));
    expect(after.positions).toMatchObject([{ id: 1, volume: 0.2 }]);
    expect(after.trades).toMatchObject([{ id: 2, positionId: 1, volume: 0.3, reason: "MANUAL", exitPrice: 1.101, sl: 1.099, profit: 24, r: 0.67 }]);
    expect(after.nextId).toBe(3);
    expect(after.balance).toBe(10_024);
    expect(closePartial(moved, 1, 0.45)).toEqual({ ok: false, error: "That would leave 0.05 lots, under the 0.1 lot minimum. Close the whole position instead." });
    const whole = ok(closePartial(moved, 1, 5));
    expect(whole.positions).toEqual([]);
    expect(whole.trades[0]).not.toHaveProperty("positionId");
  });

  it("charges commission on close, shows it before, and closes everything in order", () => {
    let a = deepFreeze(newBacktestAccount(SPEC, { initialBalance: 10_000, spreadPoints: 20, commissionPerLot: 7 }, 1.1, T0));
    a = ok(marketOrder(a, "BUY", 1, null, null));
    a = ok(marketOrder(a, "SELL", 2, null, null));
    a = ok(placeOrder(a, "BUY", "LIMIT", 1.09, 1, null, null));
    // Buy opened at the ask, sell at the bid: each is down the spread (20 points a lot) and shows its commission.
    expect(equity(a)).toBeCloseTo(10_000 - 20 - 7 - 40 - 14, 6);
    const after = ok(closeAll(a));
    expect(after.orders).toEqual([]);
    expect(after.trades).toMatchObject([
      { id: 1, profit: -20, commission: 7, net: -27 },
      { id: 2, profit: -40, commission: 14, net: -54 },
    ]);
    expect(after.balance).toBe(9_919);
  });

  it("gives every result 0 for a symbol whose tick size is 0", () => {
    const a = ok(marketOrder(account(20, { ...SPEC, tickSize: 0 }), "BUY", 1, 1.09, null));
    const t = ok(closePosition({ ...a, bid: 1.2 }, 1)).trades[0];
    expect(t).toMatchObject({ profit: 0, net: 0, r: null });
  });

  it("keeps riskSl when the stop moves, and modifies orders in place", () => {
    let a = ok(marketOrder(account(), "BUY", 1, 1.099, null));
    a = ok(modifyPosition(a, 1, 1.0995, 1.11));
    expect(a.positions[0]).toMatchObject({ sl: 1.0995, tp: 1.11, riskSl: 1.099 });
    a = ok(placeOrder(a, "SELL", "LIMIT", 1.105, 1, null, null));
    a = ok(modifyOrder(a, 2, 1.106004, 1.11, null));
    expect(a.orders).toEqual([{ id: 2, side: "SELL", type: "LIMIT", volume: 1, price: 1.106, sl: 1.11, tp: null, placedAt: T0 }]);
  });
});

describe("report", () => {
  const trade = (id: number, net: number, exitTime: number, r: number | null = null): ClosedTrade => ({
    id,
    side: "BUY",
    volume: 1,
    entryPrice: 1,
    entryTime: 0,
    exitPrice: 1,
    exitTime,
    sl: null,
    tp: null,
    profit: net,
    commission: 1,
    net,
    reason: "MANUAL",
    r,
  });

  it("counts wins, losses, streaks and drawdown in exit order", () => {
    const trades = [trade(3, -50, 30, -1), trade(1, 100, 10, 2), trade(2, -25, 30), trade(4, 0, 40), trade(5, -10, 50, -0.2)];
    const s = backtestStats(1000, trades);
    expect(s).toMatchObject({
      trades: 5,
      wins: 1,
      losses: 3,
      winRate: 0.2,
      net: 15,
      grossProfit: 100,
      grossLoss: 85,
      avgWin: 100,
      avgLoss: -28.33,
      avgR: 0.27,
      rTrades: 3,
      expectancy: 3,
      maxDrawdown: 85,
      largestWin: 100,
      largestLoss: -50,
      maxConsecutiveLosses: 3,
      commission: 5,
    });
    expect(s.profitFactor).toBeCloseTo(100 / 85, 12);
    expect(s.maxDrawdownPct).toBeCloseTo(85 / 1100, 12);
    expect(s.returnPct).toBeCloseTo(0.015, 12);
    expect(balanceCurve(1000, trades, 5)).toEqual([
      { time: 5, balance: 1000 },
      { time: 10, balance: 1100, tradeId: 1 },
      { time: 30, balance: 1075, tradeId: 2 },
      { time: 30, balance: 1025, tradeId: 3 },
      { time: 40, balance: 1025, tradeId: 4 },
      { time: 50, balance: 1015, tradeId: 5 },
    ]);
  });

  it("has no profit factor without a loss and no rates without trades", () => {
    expect(backtestStats(1000, [trade(1, 5, 1), trade(2, 0, 2)])).toMatchObject({ profitFactor: null, winRate: 0.5, avgLoss: null });
    expect(backtestStats(0, [])).toMatchObject({ trades: 0, winRate: null, expectancy: null, avgR: null, returnPct: 0, maxDrawdown: 0 });
  });

  it("normalises settings field by field", () => {
    expect(normalizeBacktestSettings({ initialBalance: 5, spreadPoints: "x", commissionPerLot: 1e9 })).toEqual({
      initialBalance: 100,
      spreadPoints: 10,
      commissionPerLot: 10_000,
    });
    expect(normalizeBacktestSettings(null)).toEqual({ initialBalance: 10_000, spreadPoints: 10, commissionPerLot: 0 });
  });
});
