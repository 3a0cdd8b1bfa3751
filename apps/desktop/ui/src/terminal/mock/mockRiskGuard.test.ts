import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { DEFAULT_DISCIPLINE_RULES, DEFAULT_RISK_RULES, type DisciplineRules, type RiskRules } from "../rulesRecords";
import { ACCOUNT_CHANGED_TEXT, MOCK_START_RULES, SimRiskGuard, disciplineRulesProblem, mergeDisciplineRules, mergeRiskRules } from "./mockRiskGuard";

const DAY = 86_400;
const LOGIN = 77;
let now = 20_000 * DAY + 3600;
let guard: SimRiskGuard;

beforeEach(() => {
  localStorage.clear();
  now = 20_000 * DAY + 3600;
  guard = new SimRiskGuard(LOGIN, () => now, 10_000);
});
afterEach(() => localStorage.clear());

const risk = (r: Partial<RiskRules>): RiskRules => ({ ...DEFAULT_RISK_RULES, ...r });
const discipline = (r: Partial<DisciplineRules>): DisciplineRules => ({ ...DEFAULT_DISCIPLINE_RULES, ...r });

describe("the simulated Risk Guard's change policy, as the program's", () => {
  it.each([
    { cur: { dailyLossLimitUsd: 300 }, req: { dailyLossLimitUsd: 200 }, merged: { dailyLossLimitUsd: 200 }, full: true },
    { cur: { dailyLossLimitUsd: 300 }, req: { dailyLossLimitUsd: 500 }, merged: { dailyLossLimitUsd: 300 }, full: false },
    { cur: { dailyLossLimitUsd: 300 }, req: { dailyLossLimitUsd: 0 }, merged: { dailyLossLimitUsd: 300 }, full: false },
    { cur: { dailyLossLimitUsd: 0 }, req: { dailyLossLimitUsd: 300 }, merged: { dailyLossLimitUsd: 300 }, full: true },
    { cur: { requireStopLoss: true }, req: { requireStopLoss: false }, merged: { requireStopLoss: true }, full: false },
    { cur: { newsBufferMinutes: 10 }, req: { newsBufferMinutes: 5 }, merged: { newsBufferMinutes: 10 }, full: false },
    { cur: { newsBufferMinutes: 10 }, req: { newsBufferMinutes: 15 }, merged: { newsBufferMinutes: 15 }, full: true },
    { cur: { lossStreakLimit: 3, lossStreakPauseMinutes: 60 }, req: { lossStreakLimit: 3, lossStreakPauseMinutes: 30 }, merged: { lossStreakPauseMinutes: 60 }, full: false },
    { cur: { lossStreakLimit: 0, lossStreakPauseMinutes: 60 }, req: { lossStreakLimit: 0, lossStreakPauseMinutes: 30 }, merged: { lossStreakPauseMinutes: 30 }, full: true },
  ])("risk $cur then $req", ({ cur, req, merged, full }) => {
    const out = mergeRiskRules(risk(cur), risk(req));
    expect(out.merged).toMatchObject(merged);
    expect(out.full).toBe(full);
  });

  it.each([
    { cur: { stopLossMode: "fixed" as const }, req: { stopLossMode: "free" as const, breakevenAtR: 2 }, merged: { stopLossMode: "fixed", breakevenAtR: 2 }, full: false },
    { cur: { maxTradesPerDay: 3 }, req: { maxTradesPerDay: 0 }, merged: { maxTradesPerDay: 3 }, full: false },
    { cur: { maxTradesPerDay: 0 }, req: { maxTradesPerDay: 3 }, merged: { maxTradesPerDay: 3 }, full: true },
    { cur: { stopLossMode: "afterProgress" as const, breakevenAtR: 0 }, req: { stopLossMode: "afterProgress" as const, breakevenAtR: 1.5 }, merged: { breakevenAtR: 0 }, full: false },
  ])("discipline $cur then $req", ({ cur, req, merged, full }) => {
    const out = mergeDisciplineRules(discipline(cur), discipline(req));
    expect(out.merged).toMatchObject(merged);
    expect(out.full).toBe(full);
  });

  it("checks discipline rules in the program's order and words", () => {
    expect(disciplineRulesProblem(discipline({ breakevenAtR: 25, trailAfterPct: 150 }))).toBe("Breakeven trigger must be between 0 and 20 R");
    expect(disciplineRulesProblem(discipline({ trailAfterPct: 0.5 }))).toBeNull();
    expect(disciplineRulesProblem(discipline({ stopLossMode: "afterProgress", trailAfterPct: 0.5 }))).toBe("Trailing start must be at least 1% of the way to take-profit");
    expect(disciplineRulesProblem(discipline({ maxTradesPerDay: -1 }))).toBe("Max trades per day must be between 0 and 100");
  });
});

describe("the simulated account's rules and locks", () => {
  it("holds a looser change until the next day, refuses another account's form, and keeps it all across a reload", () => {
    expect(guard.riskView()).toEqual({ accountLogin: LOGIN, rules: MOCK_START_RULES, pendingRules: null });
    expect(() => guard.updateRisk(MOCK_START_RULES, null)).toThrow(ACCOUNT_CHANGED_TEXT);
    const looser = { ...MOCK_START_RULES, dailyLossLimitUsd: 600 };
    expect(guard.updateRisk(looser, LOGIN)).toEqual({ accountLogin: LOGIN, rules: MOCK_START_RULES, pendingRules: looser });
    expect(() => guard.updateDiscipline(discipline({ maxTradesPerDay: 101 }), 5)).toThrow("Max trades per day must be between 0 and 100");

    guard = new SimRiskGuard(LOGIN, () => now, 10_000);
    expect(guard.riskView().pendingRules).toEqual(looser);
    guard.evaluate(10_000, 10_000);
    expect(guard.rules.dailyLossLimitUsd).toBe(300);
    now += DAY;
    guard.evaluate(10_000, 10_000);
    expect(guard.riskView()).toEqual({ accountLogin: LOGIN, rules: looser, pendingRules: null });
  });

  it("locks on the daily limit until the next day and on the drawdown until a reset on a later day with nothing open", () => {
    guard.updateRisk({ ...MOCK_START_RULES, dailyLossLimitUsd: 50, autoFlattenOnBreach: true }, LOGIN);
    expect(guard.evaluate(9_960, 10_000)).toEqual({ dailyLoss: 40, drawdown: 40, flatten: false });
    expect(guard.evaluate(9_940, 10_000)).toEqual({ dailyLoss: 60, drawdown: 60, flatten: true });
    expect(guard.lock).toEqual({ reason: "Daily loss limit breached: $60.00 / $50.00", permanent: false, day: 20_000 });
    expect(guard.evaluate(9_930, 10_000).flatten).toBe(false);
    now += DAY;
    guard.evaluate(9_930, 9_930);
    expect(guard.lock).toBeNull();

    guard.evaluate(9_100, 9_930);
    expect(guard.lock?.reason).toBe("Max drawdown breached: $900.00 / $800.00");
    expect(() => guard.resetMaxDrawdownLock(false, 9_100)).toThrow("A max-drawdown lock can only be reset from the next broker day");
    now += DAY;
    guard.evaluate(9_100, 9_100);
    expect(guard.lock?.permanent).toBe(true);
    expect(() => guard.resetMaxDrawdownLock(true, 9_100)).toThrow("Close all open positions before resetting the max-drawdown lock");
    guard.resetMaxDrawdownLock(false, 9_100);
    expect(guard.lock).toBeNull();
    expect(guard.evaluate(9_100, 9_100)).toEqual({ dailyLoss: 0, drawdown: 0, flatten: false });
    expect(() => guard.resetMaxDrawdownLock(false, 9_100)).toThrow("There is no max-drawdown lock to reset");
  });
});
