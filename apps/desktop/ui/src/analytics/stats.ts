// Trade statistics: the analytics summary of a set of closed trades, computed here for a
// backtest in the same shape and with the same formulas as the web service's summary of the
// live account, so both modes show the same figures.

import { round2 } from "../terminal/numbers";
import { WEEKDAYS, isUsableZone, zonePartsReader, type Weekday } from "./zoneParts";

export type TradeSide = "BUY" | "SELL";

/** One closed trade as the statistics take it; times are Unix seconds (UTC). */
export interface StatsTrade {
  side: TradeSide;
  open: number;
  close: number;
  /** Profit plus costs, in account money. */
  net: number;
  /** R multiple, null without a stop. */
  r: number | null;
  balanceBefore: number | null;
  symbol?: string;
}

export interface StatsBucket {
  key: string;
  trades: number;
  wins: number;
  losses: number;
  winRatePct: number;
  netPnl: number;
  grossProfit: number;
  grossLoss: number;
  profitFactor: number;
  averageWin: number;
  averageLoss: number;
  payoffRatio: number;
  avgR: number;
  rTrades: number;
  returnPct: number;
  returnTrades: number;
}

export interface CalendarDay {
  date: string;
  trades: number;
  wins: number;
  netPnl: number;
  returnPct: number;
  returnTrades: number;
}

export interface TradeFrequency {
  activeDays: number;
  spanDays: number;
  tradesPerActiveDay: number;
  tradesPerDay: number;
  tradesPerWeek: number;
  tradesPerMonth: number;
  busiestHour: number;
  busiestWeekday: Weekday;
  averageHoldSeconds: number;
}

export interface OutcomeSide {
  count: number;
  bestUsd: number;
  bestPct: number;
  avgUsd: number;
  avgPct: number;
  pctTrades: number;
  avgHoldSeconds: number;
  maxStreak: number;
  avgStreak: number;
}

export interface TradeOutcomes {
  winners: OutcomeSide;
  losers: OutcomeSide;
  breakevens: number;
  maxR: number;
  startBalance: number;
  endBalance: number;
}

export const SESSION_KEYS = ["asia", "london", "overlap", "newyork", "offhours"] as const;
export type SessionKey = (typeof SESSION_KEYS)[number];

export interface TradeBreakdowns {
  timeZone: string;
  overall: StatsBucket;
  sessions: StatsBucket[];
  hours: StatsBucket[];
  weekdays: StatsBucket[];
  months: StatsBucket[];
  calendar: CalendarDay[];
  frequency: TradeFrequency;
  sides: StatsBucket[];
  outcomes: TradeOutcomes;
}

export interface EquityPoint {
  time: number;
  cumulative: number;
}

/** The analytics summary; the web service's answer adds `accounts` and `account`. */
export interface AnalyticsSummary {
  tradeCount: number;
  netPnl: number;
  winRatePct: number;
  profitFactor: number;
  averageWin: number;
  averageLoss: number;
  expectancy: number;
  maxDrawdownUsd: number;
  revengeTradeCount: number;
  pnlBySession: Record<string, number>;
  pnlBySymbol: Record<string, number>;
  pnlByWeekday: Record<string, number>;
  averageHoldSeconds: number;
  averageHoldDuration: string;
  equityCurve: EquityPoint[];
  breakdowns: TradeBreakdowns;
}

/** A trade opened sooner than this after a loss closed is a revenge trade. */
export const REVENGE_WINDOW_SEC = 300;
const DAY = 86_400;

/** The trade's return in percent of the balance before it, or null without a balance. */
function returnOf(t: StatsTrade): number | null {
  return t.balanceBefore === null || t.balanceBefore === 0 ? null : (t.net / t.balanceBefore) * 100;
}

class BucketSums {
  trades = 0;
  wins = 0;
  losses = 0;
  net = 0;
  profit = 0;
  loss = 0;
  rSum = 0;
  rTrades = 0;
  returnSum = 0;
  returnTrades = 0;

  constructor(readonly key: string) {}

  add(t: StatsTrade, ret: number | null): void {
    this.trades++;
    this.net += t.net;
    if (t.net > 0) {
      this.wins++;
      this.profit += t.net;
    } else if (t.net < 0) {
      this.losses++;
      this.loss -= t.net;
    }
    if (t.r !== null) {
      this.rSum += t.r;
      this.rTrades++;
    }
    if (ret !== null) {
      this.returnSum += ret;
      this.returnTrades++;
    }
  }

  bucket(): StatsBucket {
    const { trades, wins, losses, profit, loss } = this;
    return {
      key: this.key,
      trades,
      wins,
      losses,
      winRatePct: trades > 0 ? round2((wins / trades) * 100) : 0,
      netPnl: round2(this.net),
      grossProfit: round2(profit),
      grossLoss: round2(loss),
      profitFactor: loss > 0 ? round2(profit / loss) : 0,
      averageWin: wins > 0 ? round2(profit / wins) : 0,
      averageLoss: losses > 0 ? round2(-loss / losses) : 0,
      payoffRatio: wins > 0 && losses > 0 ? round2(profit / wins / (loss / losses)) : 0,
      avgR: this.rTrades > 0 ? round2(this.rSum / this.rTrades) : 0,
      rTrades: this.rTrades,
      returnPct: round2(this.returnSum),
      returnTrades: this.returnTrades,
    };
  }
}

const inHours = (hour: number, from: number, to: number) => hour >= from && hour <= to;

/** The trading centres' session of an open time, whatever zone the figures are shown in. */
function sessionReader(): (openSec: number) => SessionKey {
  const london = zonePartsReader("Europe/London");
  const newYork = zonePartsReader("America/New_York");
  const tokyo = zonePartsReader("Asia/Tokyo");
  return (sec) => {
    const lo = inHours(london(sec).hour, 8, 16);
    const ny = inHours(newYork(sec).hour, 8, 16);
    if (lo && ny) return "overlap";
    if (lo) return "london";
    if (ny) return "newyork";
    return inHours(tokyo(sec).hour, 9, 17) ? "asia" : "offhours";
  };
}

class OutcomeSums {
  count = 0;
  best: number | null = null;
  bestPct: number | null = null;
  net = 0;
  pct = 0;
  pctTrades = 0;
  hold = 0;
  private streak = 0;
  private streaks = 0;
  private streakTotal = 0;
  private maxStreak = 0;

  constructor(private readonly better: (a: number, b: number) => boolean) {}

  add(t: StatsTrade, ret: number | null): void {
    this.count++;
    if (this.best === null || this.better(t.net, this.best)) this.best = t.net;
    if (ret !== null) {
      if (this.bestPct === null || this.better(ret, this.bestPct)) this.bestPct = ret;
      this.pct += ret;
      this.pctTrades++;
    }
    this.net += t.net;
    this.hold += t.close - t.open;
    this.streak++;
  }

  /** Any trade of the other side, or a breakeven one, ends a streak. */
  endStreak(): void {
    if (this.streak === 0) return;
    this.streaks++;
    this.streakTotal += this.streak;
    this.maxStreak = Math.max(this.maxStreak, this.streak);
    this.streak = 0;
  }

  side(): OutcomeSide {
    this.endStreak();
    const n = this.count;
    return {
      count: n,
      bestUsd: this.best === null ? 0 : round2(this.best),
      bestPct: this.bestPct === null ? 0 : round2(this.bestPct),
      avgUsd: n > 0 ? round2(this.net / n) : 0,
      avgPct: this.pctTrades > 0 ? round2(this.pct / this.pctTrades) : 0,
      pctTrades: this.pctTrades,
      avgHoldSeconds: n > 0 ? Math.floor(this.hold / n) : 0,
      maxStreak: this.maxStreak,
      avgStreak: this.streaks > 0 ? round2(this.streakTotal / this.streaks) : 0,
    };
  }
}

/** The index of the bucket with the most trades, the first on a tie; -1 when all are empty. */
function busiest(buckets: readonly StatsBucket[]): number {
  let best = -1;
  let most = 0;
  buckets.forEach((b, i) => {
    if (b.trades > most) {
      best = i;
      most = b.trades;
    }
  });
  return best;
}

const dayNumber = (date: string) => Date.parse(`${date}T00:00:00Z`) / 1000 / DAY;

/** The breakdowns of trades given in close order, grouped on the wall clock of `timeZone`. */
export function tradeBreakdowns(trades: readonly StatsTrade[], timeZone = "UTC"): TradeBreakdowns {
  const parts = zonePartsReader(timeZone);
  const sessionOf = sessionReader();
  const overall = new BucketSums("all");
  const sessions = new Map(SESSION_KEYS.map((k) => [k, new BucketSums(k)]));
  const hours = Array.from({ length: 24 }, (_, h) => new BucketSums(String(h).padStart(2, "0")));
  const weekdays = new Map(WEEKDAYS.map((k) => [k, new BucketSums(k)]));
  const months = new Map<string, BucketSums>();
  const days = new Map<string, CalendarDay>();
  const sides = { BUY: new BucketSums("BUY"), SELL: new BucketSums("SELL") };
  const winners = new OutcomeSums((a, b) => a > b);
  const losers = new OutcomeSums((a, b) => a < b);
  let hold = 0;
  let breakevens = 0;
  let maxR: number | null = null;

  for (const t of trades) {
    const ret = returnOf(t);
    const opened = parts(t.open);
    const closed = parts(t.close);
    overall.add(t, ret);
    (sessions.get(sessionOf(t.open)) as BucketSums).add(t, ret);
    (hours[opened.hour] as BucketSums).add(t, ret);
    (weekdays.get(opened.weekday) as BucketSums).add(t, ret);
    const monthKey = closed.date.slice(0, 7);
    let month = months.get(monthKey);
    if (month === undefined) months.set(monthKey, (month = new BucketSums(monthKey)));
    month.add(t, ret);
    let day = days.get(closed.date);
    if (day === undefined) days.set(closed.date, (day = { date: closed.date, trades: 0, wins: 0, netPnl: 0, returnPct: 0, returnTrades: 0 }));
    day.trades++;
    if (t.net > 0) day.wins++;
    day.netPnl = round2(day.netPnl + t.net);
    if (ret !== null) {
      day.returnPct = round2(day.returnPct + ret);
      day.returnTrades++;
    }
    hold += t.close - t.open;
    sides[t.side].add(t, ret);
    if (t.net > 0) {
      winners.add(t, ret);
      losers.endStreak();
    } else if (t.net < 0) {
      losers.add(t, ret);
      winners.endStreak();
    } else {
      breakevens++;
      winners.endStreak();
      losers.endStreak();
    }
    if (t.r !== null && (maxR === null || t.r > maxR)) maxR = t.r;
  }

  const n = trades.length;
  const calendar = [...days.values()].sort((a, b) => (a.date < b.date ? -1 : a.date > b.date ? 1 : 0));
  const first = calendar[0];
  const last = calendar[calendar.length - 1];
  const spanDays = first && last ? dayNumber(last.date) - dayNumber(first.date) + 1 : 0;
  const perSpan = (span: number) => (spanDays > 0 ? round2(n / span) : 0);
  const hourBuckets = hours.map((b) => b.bucket());
  const weekdayBuckets = [...weekdays.values()].map((b) => b.bucket());
  const firstTrade = trades[0];
  const lastTrade = trades[n - 1];

  return {
    // A zone the system does not know was read as UTC.
    timeZone: isUsableZone(timeZone) ? timeZone : "UTC",
    overall: overall.bucket(),
    sessions: [...sessions.values()].map((b) => b.bucket()),
    hours: hourBuckets,
    weekdays: weekdayBuckets,
    months: [...months.values()].sort((a, b) => (a.key < b.key ? -1 : 1)).map((b) => b.bucket()),
    calendar,
    frequency: {
      activeDays: calendar.length,
      spanDays,
      tradesPerActiveDay: calendar.length > 0 ? round2(n / calendar.length) : 0,
      tradesPerDay: perSpan(spanDays),
      tradesPerWeek: perSpan(Math.max(spanDays / 7, 1)),
      tradesPerMonth: perSpan(Math.max(spanDays / (365.25 / 12), 1)),
      busiestHour: busiest(hourBuckets),
      busiestWeekday: WEEKDAYS[Math.max(0, busiest(weekdayBuckets))] as Weekday,
      averageHoldSeconds: n > 0 ? Math.floor(hold / n) : 0,
    },
    sides: [sides.BUY.bucket(), sides.SELL.bucket()],
    outcomes: {
      winners: winners.side(),
      losers: losers.side(),
      breakevens,
      maxR: maxR === null ? 0 : round2(maxR),
      startBalance: firstTrade?.balanceBefore ? round2(firstTrade.balanceBefore) : 0,
      endBalance: lastTrade && lastTrade.balanceBefore !== null ? round2(lastTrade.balanceBefore + lastTrade.net) : 0,
    },
  };
}

/** "{h}h{m}m0s" of a hold in seconds. */
function holdDuration(seconds: number): string {
  return `${Math.floor(seconds / 3600)}h${Math.floor((seconds % 3600) / 60)}m0s`;
}

/** The analytics summary of closed trades in any order, grouped on the wall clock of `timeZone`. */
export function tradeSummary(trades: readonly StatsTrade[], timeZone = "UTC"): AnalyticsSummary {
  // A stable sort: trades closed at one second keep the order they were given in.
  const ordered = [...trades].sort((a, b) => a.close - b.close);
  const breakdowns = tradeBreakdowns(ordered, timeZone);
  let lastLossClose: number | null = null;
  let revenge = 0;
  let cumulative = 0;
  let peak = 0;
  let drawdown = 0;
  const pnlBySymbol: Record<string, number> = {};
  const equityCurve: EquityPoint[] = [];
  for (const t of ordered) {
    if (lastLossClose !== null && t.open > lastLossClose && t.open - lastLossClose < REVENGE_WINDOW_SEC) revenge++;
    if (t.net > 0) lastLossClose = null;
    else if (t.net < 0) lastLossClose = t.close;
    if (t.symbol !== undefined && t.symbol !== "") pnlBySymbol[t.symbol] = round2((pnlBySymbol[t.symbol] ?? 0) + t.net);
    cumulative += t.net;
    peak = Math.max(peak, cumulative);
    drawdown = Math.max(drawdown, peak - cumulative);
    equityCurve.push({ time: t.close, cumulative: round2(cumulative) });
  }
  const { overall, frequency } = breakdowns;
  const byKey = (buckets: readonly StatsBucket[]) => Object.fromEntries(buckets.map((b) => [b.key, b.netPnl]));
  return {
    tradeCount: overall.trades,
    netPnl: overall.netPnl,
    winRatePct: overall.winRatePct,
    profitFactor: overall.profitFactor,
    averageWin: overall.averageWin,
    averageLoss: overall.averageLoss,
    expectancy: overall.trades > 0 ? round2(overall.netPnl / overall.trades) : 0,
    maxDrawdownUsd: round2(drawdown),
    revengeTradeCount: revenge,
    pnlBySession: byKey(breakdowns.sessions),
    pnlBySymbol,
    pnlByWeekday: byKey(breakdowns.weekdays),
    averageHoldSeconds: frequency.averageHoldSeconds,
    averageHoldDuration: holdDuration(frequency.averageHoldSeconds),
    equityCurve,
    breakdowns,
  };
}

/** What the statistics read of a backtest's closed trade (times on the broker's clock). */
export interface BacktestTradeForStats {
  id: number;
  side: TradeSide;
  entryTime: number;
  exitTime: number;
  net: number;
  r: number | null;
}

/** A backtest session's closed trades as statistics trades, in exit order. */
export function backtestStatsTrades(
  trades: readonly BacktestTradeForStats[],
  startingBalance: number,
  symbol: string,
  brokerOffsetSec: number,
): StatsTrade[] {
  const ordered = [...trades].sort((a, b) => a.exitTime - b.exitTime || a.id - b.id);
  let balance = startingBalance;
  return ordered.map((t) => {
    const out: StatsTrade = {
      side: t.side,
      open: t.entryTime - brokerOffsetSec,
      close: t.exitTime - brokerOffsetSec,
      net: t.net,
      r: t.r,
      balanceBefore: balance,
      ...(symbol !== "" ? { symbol } : {}),
    };
    balance = round2(balance + t.net);
    return out;
  });
}
