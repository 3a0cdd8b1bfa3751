import { describe, expect, it } from "vitest";
import { analyticsTimeZone, analyticsZoneLabel } from "./zone";
import { backtestStatsTrades, tradeBreakdowns, tradeSummary, type StatsTrade } from "./stats";

const utc = (y: number, mo: number, d: number, h: number, mi = 0, s = 0) => Date.UTC(y, mo - 1, d, h, mi, s) / 1000;
const HOUR = 3600;

function trade(open: number, close: number, net: number, extra: Partial<StatsTrade> = {}): StatsTrade {
  return { side: "BUY", open, close, net, r: null, balanceBefore: null, ...extra };
}

describe("the summary of a small backtest, figure by figure", () => {
  // Four trades on a broker clock two hours ahead of UTC, handed over out of exit order.
  // A wins in London; B loses; C opens 180 s after B's loss closed (revenge) and closes the
  // next day; D breaks even in the London + New York overlap.
  const offset = 2 * HOUR;
  const A = { id: 1, side: "BUY" as const, entryTime: utc(2024, 1, 8, 9) + offset, exitTime: utc(2024, 1, 8, 10) + offset, net: 100, r: 2 };
  const B = { id: 2, side: "SELL" as const, entryTime: utc(2024, 1, 8, 10, 2) + offset, exitTime: utc(2024, 1, 8, 11) + offset, net: -50, r: -1 };
  const C = { id: 3, side: "BUY" as const, entryTime: utc(2024, 1, 8, 11, 3) + offset, exitTime: utc(2024, 1, 9, 15) + offset, net: -25, r: null };
  const D = { id: 4, side: "SELL" as const, entryTime: utc(2024, 1, 10, 14) + offset, exitTime: utc(2024, 1, 10, 16) + offset, net: 0, r: 0 };
  const trades = backtestStatsTrades([D, B, C, A], 1000, "XAUUSD", offset);
  const s = tradeSummary(trades);
  const b = s.breakdowns;
  const bucket = (list: { key: string }[], key: string) => list.find((x) => x.key === key);

  it("turns backtest trades into UTC trades with the balance before each", () => {
    expect(trades.map((t) => [t.open, t.close, t.balanceBefore, t.symbol])).toEqual([
      [utc(2024, 1, 8, 9), utc(2024, 1, 8, 10), 1000, "XAUUSD"],
      [utc(2024, 1, 8, 10, 2), utc(2024, 1, 8, 11), 1100, "XAUUSD"],
      [utc(2024, 1, 8, 11, 3), utc(2024, 1, 9, 15), 1050, "XAUUSD"],
      [utc(2024, 1, 10, 14), utc(2024, 1, 10, 16), 1025, "XAUUSD"],
    ]);
  });

  it.each([
    ["tradeCount", 4],
    ["netPnl", 25],
    ["winRatePct", 25],
    ["profitFactor", 1.33],
    ["averageWin", 100],
    ["averageLoss", -37.5],
    ["expectancy", 6.25],
    ["maxDrawdownUsd", 75],
    ["revengeTradeCount", 1],
    ["pnlBySession", { asia: 0, london: 25, overlap: 0, newyork: 0, offhours: 0 }],
    ["pnlBySymbol", { XAUUSD: 25 }],
    ["pnlByWeekday", { Mon: 25, Tue: 0, Wed: 0, Thu: 0, Fri: 0, Sat: 0, Sun: 0 }],
    // Holds of 3600, 3480, 100,620 and 7200 s.
    ["averageHoldSeconds", 28725],
    ["averageHoldDuration", "7h58m0s"],
    ["equityCurve", [
      { time: utc(2024, 1, 8, 10), cumulative: 100 },
      { time: utc(2024, 1, 8, 11), cumulative: 50 },
      { time: utc(2024, 1, 9, 15), cumulative: 25 },
      { time: utc(2024, 1, 10, 16), cumulative: 25 },
    ]],
  ] as const)("%s", (field, value) => {
    expect(s[field]).toEqual(value);
  });

  it.each([
    // Returns: +10 %, −4.545 %, −2.381 %, 0 %.
    ["overall", () => b.overall, { trades: 4, wins: 1, losses: 2, grossProfit: 100, grossLoss: 75, payoffRatio: 2.67, avgR: 0.33, rTrades: 3, returnPct: 3.07, returnTrades: 4 }],
    ["hour 11", () => bucket(b.hours, "11"), { trades: 1, netPnl: -25 }],
    ["weekday Wed", () => bucket(b.weekdays, "Wed"), { trades: 1, wins: 0, losses: 0, winRatePct: 0 }],
    ["session overlap", () => bucket(b.sessions, "overlap"), { trades: 1 }],
    ["months", () => b.months.map((m) => [m.key, m.trades]), [["2024-01", 4]]],
    ["calendar", () => b.calendar, [
      { date: "2024-01-08", trades: 2, wins: 1, netPnl: 50, returnPct: 5.45, returnTrades: 2 },
      { date: "2024-01-09", trades: 1, wins: 0, netPnl: -25, returnPct: -2.38, returnTrades: 1 },
      { date: "2024-01-10", trades: 1, wins: 0, netPnl: 0, returnPct: 0, returnTrades: 1 },
    ]],
    ["frequency", () => b.frequency, { activeDays: 3, spanDays: 3, tradesPerActiveDay: 1.33, tradesPerDay: 1.33, tradesPerWeek: 4, tradesPerMonth: 4, busiestHour: 9, busiestWeekday: "Mon", averageHoldSeconds: 28725 }],
    ["sides", () => b.sides.map((x) => [x.key, x.trades, x.netPnl]), [["BUY", 2, 75], ["SELL", 2, -50]]],
    ["winners", () => b.outcomes.winners, { count: 1, bestUsd: 100, bestPct: 10, avgUsd: 100, avgPct: 10, pctTrades: 1, avgHoldSeconds: 3600, maxStreak: 1, avgStreak: 1 }],
    ["losers", () => b.outcomes.losers, { count: 2, bestUsd: -50, bestPct: -4.55, avgUsd: -37.5, avgPct: -3.46, pctTrades: 2, avgHoldSeconds: 52050, maxStreak: 2, avgStreak: 2 }],
    ["outcomes", () => b.outcomes, { breakevens: 1, maxR: 2, startBalance: 1000, endBalance: 1025 }],
  ] as const)("breakdowns: %s", (_, read, expected) => {
    expect(read()).toMatchObject(expected);
  });
});

describe("edge cases of the statistics", () => {
  it("no trades: zeros everywhere, no busiest hour, Monday, an empty curve", () => {
    const s = tradeSummary([]);
    expect(s).toMatchObject({ tradeCount: 0, netPnl: 0, expectancy: 0, maxDrawdownUsd: 0, equityCurve: [], averageHoldDuration: "0h0m0s" });
    const b = s.breakdowns;
    expect([b.sessions.length, b.hours.length, b.weekdays.length, b.months.length, b.calendar.length]).toEqual([5, 24, 7, 0, 0]);
    for (const x of [b.overall, ...b.sessions, ...b.hours, ...b.weekdays, ...b.sides]) {
      const { key: _key, ...figures } = x;
      expect(Object.values(figures).every((v) => v === 0)).toBe(true);
    }
    expect(b.frequency).toMatchObject({ busiestHour: -1, busiestWeekday: "Mon", spanDays: 0, tradesPerDay: 0, tradesPerWeek: 0 });
    expect(b.outcomes.winners).toMatchObject({ count: 0, bestUsd: 0, maxStreak: 0, avgStreak: 0 });
  });

  it("winners only: profit factor and payoff ratio are 0, not infinite", () => {
    const t0 = utc(2024, 3, 4, 12);
    const { overall } = tradeBreakdowns([trade(t0, t0 + 60, 100), trade(t0 + 120, t0 + 180, 50)]);
    expect(overall).toMatchObject({ winRatePct: 100, profitFactor: 0, payoffRatio: 0, averageWin: 75, averageLoss: 0, grossLoss: 0 });
  });

  it("a break-even trade counts as a trade, ends both streaks and keeps a revenge window open", () => {
    const t0 = utc(2024, 3, 4, 12);
    // win, win, loss closing at L, breakeven opened 10 s after L, win opened 200 s after L, win.
    const L = t0 + 400;
    const s = tradeSummary([
      trade(t0, t0 + 100, 10),
      trade(t0 + 150, t0 + 200, 10),
      trade(t0 + 300, L, -5),
      trade(L + 10, L + 100, 0),
      trade(L + 200, L + 260, 10),
      trade(L + 300, L + 360, 10),
    ]);
    expect(s.winRatePct).toBe(66.67);
    expect(s.revengeTradeCount).toBe(2);
    expect(s.breakdowns.outcomes.winners).toMatchObject({ maxStreak: 2, avgStreak: 2 });
    expect(s.breakdowns.outcomes.losers).toMatchObject({ maxStreak: 1, avgStreak: 1 });
    expect(s.breakdowns.outcomes.breakevens).toBe(1);
  });

  it.each([
    [299, 1],
    [300, 0],
    [0, 0],
  ])("a trade opened %d s after a loss closed counts %d revenge trade", (after, count) => {
    const L = utc(2024, 3, 4, 12);
    expect(tradeSummary([trade(L - 600, L, -20), trade(L + after, L + 900, 5)]).revengeTradeCount).toBe(count);
  });

  it("a win clears the revenge window", () => {
    const L = utc(2024, 3, 4, 12);
    expect(tradeSummary([trade(L - 600, L, -20), trade(L - 500, L + 20, 5), trade(L + 60, L + 900, 5)]).revengeTradeCount).toBe(0);
  });

  it("groups a trade from 23:30 Monday to 00:30 Tuesday by its open hour and weekday, and by its close day and month", () => {
    const open = utc(2024, 9, 30, 23, 30); // a Monday, the last day of September
    const b = tradeBreakdowns([trade(open, open + HOUR, 10)]);
    expect(b.hours.filter((h) => h.trades > 0).map((h) => h.key)).toEqual(["23"]);
    expect(b.weekdays.filter((w) => w.trades > 0).map((w) => w.key)).toEqual(["Mon"]);
    expect(b.months.map((m) => m.key)).toEqual(["2024-10"]);
    expect(b.calendar.map((d) => d.date)).toEqual(["2024-10-01"]);
    // Two hours ahead of UTC the whole trade lies on Tuesday.
    const east = tradeBreakdowns([trade(open, open + HOUR, 10)], "Etc/GMT-2");
    expect([east.timeZone, east.frequency.busiestHour, east.frequency.busiestWeekday]).toEqual(["Etc/GMT-2", 1, "Tue"]);
  });

  it("follows a zone's clock change within a day", () => {
    // London goes to summer time at 01:00 UTC on 31 March 2024.
    const b = tradeBreakdowns([trade(utc(2024, 3, 31, 0, 30), utc(2024, 3, 31, 0, 40), 1), trade(utc(2024, 3, 31, 1, 30), utc(2024, 3, 31, 1, 40), 1)], "Europe/London");
    expect(b.hours.filter((h) => h.trades > 0).map((h) => h.key)).toEqual(["00", "02"]);
  });

  it.each([
    ["Tokyo's morning in winter", utc(2024, 1, 10, 3), "asia"],
    ["London's morning", utc(2024, 1, 10, 9), "london"],
    ["13:00 London, 08:00 New York in summer", utc(2024, 7, 10, 12), "overlap"],
    ["12:00 London, 07:00 New York in summer", utc(2024, 7, 10, 11, 59), "london"],
    ["New York's afternoon", utc(2024, 1, 10, 18), "newyork"],
    ["late evening", utc(2024, 1, 10, 23), "offhours"],
  ])("session of an open in %s", (_, open, key) => {
    const { sessions } = tradeBreakdowns([trade(open, open + 60, 1)], "Asia/Kolkata");
    expect(sessions.filter((x) => x.trades > 0).map((x) => x.key)).toEqual([key]);
  });

  it("sums returns, and leaves out trades without a balance", () => {
    const t0 = utc(2024, 3, 4, 12);
    const { overall } = tradeBreakdowns([
      trade(t0, t0 + 1, 10, { balanceBefore: 1000 }),
      trade(t0 + 2, t0 + 3, 10, { balanceBefore: 1000 }),
      trade(t0 + 4, t0 + 5, -5, { balanceBefore: 1000 }),
      trade(t0 + 6, t0 + 7, 7, { balanceBefore: 0 }),
      trade(t0 + 8, t0 + 9, 7),
    ]);
    expect([overall.returnPct, overall.returnTrades]).toEqual([1.5, 3]);
  });

  it("measures drawdown from a peak that starts at 0", () => {
    const t0 = utc(2024, 3, 4, 12);
    expect(tradeSummary([trade(t0, t0 + 1, -50), trade(t0 + 2, t0 + 3, 30), trade(t0 + 4, t0 + 5, -10)]).maxDrawdownUsd).toBe(50);
  });

  it("rounds halves up as the web service does", () => {
    const t0 = utc(2024, 3, 4, 12);
    const s = tradeSummary([trade(t0, t0 + 1, -0.125), trade(t0 + 2, t0 + 3, 0.1)]);
    expect([s.netPnl, s.equityCurve[0]?.cumulative]).toEqual([-0.02, -0.12]);
  });
});

describe("the analytics time zone", () => {
  it.each([
    ["Server", 2 * HOUR, "Etc/GMT-2", "broker server time"],
    ["Server", 14 * HOUR, "Etc/GMT-14", "broker server time"],
    ["Server", -5 * HOUR, "Etc/GMT+5", "broker server time"],
    ["Server", -12 * HOUR, "Etc/GMT+12", "broker server time"],
    // No zone is twelve and a half, thirteen or fourteen hours behind UTC, nor 5:30 on the hour.
    ["Server", 5.5 * HOUR, "UTC", "UTC"],
    ["Server", -13 * HOUR, "UTC", "UTC"],
    ["Server", -14 * HOUR, "UTC", "UTC"],
    ["Server", 0, "UTC", "UTC"],
    ["UTC", 2 * HOUR, "UTC", "UTC"],
    ["America/New_York", 2 * HOUR, "America/New_York", "America/New York"],
  ])("%s with the broker %d s ahead", (timezone, brokerOffsetSec, zone, label) => {
    const ctx = { timezone, brokerOffsetSec };
    expect(analyticsTimeZone(ctx)).toBe(zone);
    expect(analyticsZoneLabel(zone, ctx)).toBe(label);
  });

  it("takes the machine's zone for Local", () => {
    const local = new Intl.DateTimeFormat().resolvedOptions().timeZone;
    expect(analyticsTimeZone({ timezone: "Local", brokerOffsetSec: 0 })).toBe(local);
  });

  it("groups in UTC for a zone the system does not know", () => {
    const open = utc(2024, 9, 30, 23, 30);
    const b = tradeBreakdowns([trade(open, open + 60, 1)], "Mars/Olympus");
    expect([b.timeZone, b.frequency.busiestHour]).toEqual(["UTC", 23]);
  });
});
