import { describe, expect, it } from "vitest";
import {
  BACKTEST_RULES_KEY,
  DEFAULT_BACKTEST_RULES,
  mergeBacktestRules,
  modifyRuleWarnings,
  normalizeBacktestRules,
  orderRuleWarnings,
  readStoredBacktestRules,
  storeBacktestRules,
  type BacktestRules,
} from "./rules";
import { marketOrder, newBacktestAccount, placeOrder, type AccountResult, type BacktestAccount, type ClosedTrade } from "./simulator";

// One point = $1 a lot, so distances in points read as dollars at one lot.
const SPEC = { symbol: "EURUSD", digits: 5, point: 0.00001, tickSize: 0.00001, tickValue: 1, volumeMin: 0.01, volumeMax: 100, volumeStep: 0.01 };
const DAY = 86_400;
const T0 = 19_800 * DAY + 12 * 3600;

const base = (over: Partial<BacktestAccount> = {}): BacktestAccount => ({
  ...newBacktestAccount(SPEC, { initialBalance: 10_000, spreadPoints: 0, commissionPerLot: 0 }, 1.1, T0),
  ...over,
});
const ok = (r: AccountResult) => {
  if (!r.ok) throw new Error(r.error);
  return r.account;
};
const trade = (id: number, net: number, exitTime: number, entryTime = exitTime): ClosedTrade => ({
  id,
  side: "BUY",
  volume: 1,
  entryPrice: 1.1,
  entryTime,
  exitPrice: 1.1,
  exitTime,
  sl: null,
  tp: null,
  profit: net,
  commission: 0,
  net,
  reason: "MANUAL",
  r: null,
});
const off: BacktestRules = normalizeBacktestRules({
  risk: { dailyLossLimitUsd: 0, maxLossLimitUsd: 0, maxRiskPerTradePct: 0, requireStopLoss: false },
});
const risk = (patch: Partial<BacktestRules["risk"]>) => ({ ...off.risk, ...patch });
const discipline = (patch: Partial<BacktestRules["discipline"]>) => ({ ...off.discipline, ...patch });

describe("orderRuleWarnings", () => {
  const buy = (sl: number | null, volume = 1) => ({ side: "BUY" as const, volume, price: 1.1, sl });

  it("warns once for a market buy without a stop-loss under the default rules", () => {
    const r = DEFAULT_BACKTEST_RULES;
    expect(orderRuleWarnings(base(), buy(null), r.risk, r.discipline)).toEqual(["Risk Guard: no stop-loss (your rules need one)."]);
  });

  it.each<[string, BacktestAccount, ReturnType<typeof buy>, Partial<BacktestRules["risk"]>, Partial<BacktestRules["discipline"]>, string[]]>([
    // 200.4 points at one lot on 10,000 = 2.004 %: rounds to 2.00, not above 2.
    ["risk 2.004 % of 2 %", base(), buy(1.1 - 0.002004), { maxRiskPerTradePct: 2 }, {}, []],
    ["risk 2.006 % of 2 %", base(), buy(1.1 - 0.002006), { maxRiskPerTradePct: 2 }, {}, ["Risk Guard: risks 2.01% of equity, above your 2% per trade."]],
    [
      "open risk counts positions and orders",
      ok(placeOrder(ok(marketOrder(base(), "BUY", 1, 1.099, null)), "BUY", "LIMIT", 1.095, 1, 1.094, null)),
      buy(1.099),
      { maxOpenRiskPct: 2.5 },
      {},
      ["Risk Guard: open risk would be 3%, above your 2.5% limit."],
    ],
    ["a daily loss of exactly the limit", base({ trades: [trade(1, -300, T0 - 60)], balance: 9700 }), buy(null), { dailyLossLimitUsd: 300 }, {}, ["Risk Guard: today's loss $300.00 has reached your $300.00 daily limit."]],
    ["yesterday's loss is another day", base({ trades: [trade(1, -300, T0 - 13 * 3600)], balance: 9700 }), buy(null), { dailyLossLimitUsd: 300 }, {}, []],
    ["max loss from the start", base({ balance: 9200 }), buy(null), { maxLossLimitUsd: 800 }, {}, ["Risk Guard: down $800.00, past your $800.00 max loss."]],
    [
      "three losses pause trading",
      base({ trades: [trade(1, 5, T0 - 900), trade(2, -1, T0 - 600), trade(3, -1, T0 - 300), trade(4, -1, T0 - 120)] }),
      buy(null),
      { lossStreakLimit: 3, lossStreakPauseMinutes: 5 },
      {},
      ["Risk Guard: 3 losses in a row; your rules pause trading for 5 min."],
    ],
    ["the pause is over", base({ trades: [trade(2, -1, T0 - 600), trade(3, -1, T0 - 500), trade(4, -1, T0 - 400)] }), buy(null), { lossStreakLimit: 3, lossStreakPauseMinutes: 5 }, {}, []],
    [
      "a break-even trade ends a streak",
      base({ trades: [trade(1, -1, T0 - 400), trade(2, -1, T0 - 300), trade(3, -1, T0 - 200), trade(4, 0, T0 - 100)] }),
      buy(null),
      { lossStreakLimit: 3 },
      {},
      [],
    ],
    [
      "averaging down",
      { ...ok(marketOrder(base(), "BUY", 1, null, null)), bid: 1.0990 },
      buy(null),
      { blockAveragingDown: true },
      {},
      ["Risk Guard: adds to a losing position (averaging down)."],
    ],
    [
      "trades today by distinct id",
      base({ trades: [trade(1, 1, T0 - 60), trade(5, 1, T0 - 30, T0 - DAY)], positions: [], orders: [] }),
      buy(null),
      {},
      { maxTradesPerDay: 1 },
      ["Discipline: already 1 trades today, your limit is 1."],
    ],
  ])("%s", (_name, account, order, r, d, want) => {
    expect(orderRuleWarnings(account, order, risk(r), discipline(d))).toEqual(want);
  });
});

describe("modifyRuleWarnings", () => {
  const a = ok(marketOrder(base(), "BUY", 1, 1.099, 1.11));
  it.each<[string, number | null, number | null, Partial<BacktestRules["discipline"]>, string[]]>([
    ["tighter stop", 1.0995, 1.11, { noWideningStopLoss: true, lockTakeProfit: true }, []],
    ["lower stop", 1.098, 1.11, { noWideningStopLoss: true }, ["Discipline: widens the stop-loss."]],
    ["stop removed", null, 1.11, { noWideningStopLoss: true }, ["Discipline: widens the stop-loss."]],
    ["moved target", 1.099, 1.12, { lockTakeProfit: true }, ["Discipline: changes a locked take-profit."]],
    ["rules off", null, null, {}, []],
  ])("%s", (_name, sl, tp, d, want) => {
    expect(modifyRuleWarnings(a, 1, sl, tp, discipline(d))).toEqual(want);
  });
  it("says nothing of a position that is not there", () => {
    expect(modifyRuleWarnings(a, 7, null, null, discipline({ noWideningStopLoss: true }))).toEqual([]);
  });
});

describe("normalizeBacktestRules", () => {
  it("tests every field, clamps numbers and rounds whole fields", () => {
    const r = normalizeBacktestRules({
      risk: { dailyLossLimitUsd: -5, maxRiskPerTradePct: 500, lossStreakLimit: 3.6, lossStreakPauseMinutes: 0, requireStopLoss: "yes", autoFlattenOnBreach: true },
      discipline: { stopLossMode: "fixed", maxTradesPerDay: 2000.4, lockTakeProfit: true },
    });
    expect(r.risk).toMatchObject({ dailyLossLimitUsd: 0, maxRiskPerTradePct: 100, lossStreakLimit: 4, lossStreakPauseMinutes: 1, requireStopLoss: true, autoFlattenOnBreach: true });
    expect(r.discipline).toMatchObject({ stopLossMode: "fixed", maxTradesPerDay: 1000, lockTakeProfit: true });
    expect(normalizeBacktestRules([1, 2])).toEqual(DEFAULT_BACKTEST_RULES);
    expect(normalizeBacktestRules({ discipline: { stopLossMode: "tight" } }).discipline.stopLossMode).toBe("free");
  });

  it("merges a patch and keeps switches backtests do not use through storage", () => {
    const merged = mergeBacktestRules(DEFAULT_BACKTEST_RULES, { risk: { newsFilterEnabled: true, autoFlattenOnBreach: true }, discipline: { maxTradesPerDay: 3 } });
    storeBacktestRules(merged);
    expect(localStorage.getItem(BACKTEST_RULES_KEY)).not.toBeNull();
    expect(readStoredBacktestRules()).toEqual(merged);
    localStorage.setItem(BACKTEST_RULES_KEY, "{not json");
    expect(readStoredBacktestRules()).toEqual(DEFAULT_BACKTEST_RULES);
  });
});
