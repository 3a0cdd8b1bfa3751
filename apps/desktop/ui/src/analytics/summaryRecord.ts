// The analytics summary as the screen shows it, read field by field from the web service's
// answer (or taken from the local statistics of a backtest). A figure that is missing or not a
// finite number reads as 0; an older service without breakdowns gives none, and the screen
// disables the views that need them. Lists are bounded so a hostile answer cannot make the
// screen hold or draw more than a trader could have traded.

import type {
  AnalyticsSummary,
  CalendarDay,
  EquityPoint,
  OutcomeSide,
  StatsBucket,
  TradeBreakdowns,
  TradeFrequency,
  TradeOutcomes,
} from "./stats";
import { WEEKDAYS, type Weekday } from "./zoneParts";

export interface SummaryAccount {
  login: number;
  trades: number;
}

export interface ShownSummary extends Omit<AnalyticsSummary, "breakdowns"> {
  breakdowns: TradeBreakdowns | null;
  accounts: SummaryAccount[];
  account: number;
}

const MAX_POINTS = 200_000;
const MAX_ROWS = 5_000;

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const obj = (v: unknown): Obj => (isObj(v) ? v : {});
const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const str = (v: unknown, fallback = ""): string => (typeof v === "string" ? v.slice(0, 64) : fallback);
const list = (v: unknown, max = MAX_ROWS): unknown[] => (Array.isArray(v) ? v.slice(0, max) : []);

const BUCKET_NUMBERS = [
  "trades",
  "wins",
  "losses",
  "winRatePct",
  "netPnl",
  "grossProfit",
  "grossLoss",
  "profitFactor",
  "averageWin",
  "averageLoss",
  "payoffRatio",
  "avgR",
  "rTrades",
  "returnPct",
  "returnTrades",
] as const;

function readBucket(v: unknown, key = ""): StatsBucket {
  const o = obj(v);
  const out = { key: str(o.key, key) } as StatsBucket;
  for (const k of BUCKET_NUMBERS) out[k] = num(o[k]);
  return out;
}

function readDay(v: unknown): CalendarDay | null {
  const o = obj(v);
  if (typeof o.date !== "string" || !/^\d{4}-\d{2}-\d{2}$/.test(o.date)) return null;
  return { date: o.date, trades: num(o.trades), wins: num(o.wins), netPnl: num(o.netPnl), returnPct: num(o.returnPct), returnTrades: num(o.returnTrades) };
}

function readSide(v: unknown): OutcomeSide {
  const o = obj(v);
  return {
    count: num(o.count),
    bestUsd: num(o.bestUsd),
    bestPct: num(o.bestPct),
    avgUsd: num(o.avgUsd),
    avgPct: num(o.avgPct),
    pctTrades: num(o.pctTrades),
    avgHoldSeconds: num(o.avgHoldSeconds),
    maxStreak: num(o.maxStreak),
    avgStreak: num(o.avgStreak),
  };
}

function readFrequency(v: unknown): TradeFrequency {
  const o = obj(v);
  const weekday = (WEEKDAYS as readonly string[]).includes(o.busiestWeekday as string) ? (o.busiestWeekday as Weekday) : "Mon";
  return {
    activeDays: num(o.activeDays),
    spanDays: num(o.spanDays),
    tradesPerActiveDay: num(o.tradesPerActiveDay),
    tradesPerDay: num(o.tradesPerDay),
    tradesPerWeek: num(o.tradesPerWeek),
    tradesPerMonth: num(o.tradesPerMonth),
    busiestHour: typeof o.busiestHour === "number" && Number.isInteger(o.busiestHour) && o.busiestHour >= 0 && o.busiestHour < 24 ? o.busiestHour : -1,
    busiestWeekday: weekday,
    averageHoldSeconds: num(o.averageHoldSeconds),
  };
}

function readOutcomes(v: unknown): TradeOutcomes {
  const o = obj(v);
  return {
    winners: readSide(o.winners),
    losers: readSide(o.losers),
    breakevens: num(o.breakevens),
    maxR: num(o.maxR),
    startBalance: num(o.startBalance),
    endBalance: num(o.endBalance),
  };
}

/** Buckets in the fixed order of `keys`; a key the answer lacks is an empty bucket. */
function keyedBuckets(v: unknown, keys: readonly string[]): StatsBucket[] {
  const byKey = new Map(list(v).map((b) => [str(obj(b).key), b] as const));
  return keys.map((k) => readBucket(byKey.get(k) ?? {}, k));
}

const HOUR_KEYS = Array.from({ length: 24 }, (_, h) => String(h).padStart(2, "0"));
const SESSIONS = ["asia", "london", "overlap", "newyork", "offhours"];

function readBreakdowns(v: unknown): TradeBreakdowns | null {
  if (!isObj(v)) return null;
  return {
    timeZone: str(v.timeZone, "UTC"),
    overall: readBucket(v.overall, "all"),
    sessions: keyedBuckets(v.sessions, SESSIONS),
    hours: keyedBuckets(v.hours, HOUR_KEYS),
    weekdays: keyedBuckets(v.weekdays, WEEKDAYS),
    months: list(v.months)
      .map((b) => readBucket(b))
      .filter((b) => /^\d{4}-\d{2}$/.test(b.key))
      .sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0)),
    calendar: list(v.calendar, 40_000)
      .map(readDay)
      .filter((d): d is CalendarDay => d !== null)
      .sort((a, b) => (a.date < b.date ? -1 : a.date > b.date ? 1 : 0)),
    frequency: readFrequency(v.frequency),
    sides: keyedBuckets(v.sides, ["BUY", "SELL"]),
    outcomes: readOutcomes(v.outcomes),
  };
}

function numberMap(v: unknown): Record<string, number> {
  const out: Record<string, number> = {};
  for (const [k, x] of Object.entries(obj(v)).slice(0, MAX_ROWS)) if (typeof x === "number" && Number.isFinite(x)) out[k.slice(0, 64)] = x;
  return out;
}

function readCurve(v: unknown): EquityPoint[] {
  const out: EquityPoint[] = [];
  for (const p of list(v, MAX_POINTS)) {
    const o = obj(p);
    if (typeof o.time === "number" && Number.isFinite(o.time) && typeof o.cumulative === "number" && Number.isFinite(o.cumulative))
      out.push({ time: o.time, cumulative: o.cumulative });
  }
  return out;
}

/** The service's summary. */
export function readAnalyticsSummary(value: unknown): ShownSummary {
  if (!isObj(value)) throw new Error("Unexpected cloud API response: the analytics summary is not an object");
  const overall = obj(value.overall);
  // An older service writes only the overall bucket: its figures stand in for the top-level ones.
  const pick = (key: string) => num(key in value ? value[key] : overall[key]);
  return {
    tradeCount: num("tradeCount" in value ? value.tradeCount : overall.trades),
    netPnl: pick("netPnl"),
    winRatePct: pick("winRatePct"),
    profitFactor: pick("profitFactor"),
    averageWin: pick("averageWin"),
    averageLoss: pick("averageLoss"),
    expectancy: num(value.expectancy),
    maxDrawdownUsd: num(value.maxDrawdownUsd),
    revengeTradeCount: num(value.revengeTradeCount),
    pnlBySession: numberMap(value.pnlBySession),
    pnlBySymbol: numberMap(value.pnlBySymbol),
    pnlByWeekday: numberMap(value.pnlByWeekday),
    averageHoldSeconds: num(value.averageHoldSeconds),
    averageHoldDuration: str(value.averageHoldDuration),
    equityCurve: readCurve(value.equityCurve),
    breakdowns: readBreakdowns(value.breakdowns),
    accounts: list(value.accounts)
      .map((a) => ({ login: num(obj(a).login), trades: num(obj(a).trades) }))
      .filter((a) => Number.isInteger(a.login) && a.login > 0),
    account: num(value.account),
  };
}

/** A locally computed summary in the screen's shape. */
export function shownLocalSummary(summary: AnalyticsSummary): ShownSummary {
  return { ...summary, accounts: [], account: 0 };
}
