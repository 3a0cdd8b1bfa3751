import { afterEach, beforeEach, describe, expect, it } from "vitest";
import ruleCases from "../../../../../../libs/mt5-bridge-core/tests/rule_cases.json";
import { readDisciplineRules, readRiskRules, type DisciplineRules, type RiskRules } from "../rulesRecords";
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


// Built over the file's base record, by the interface's own readers; a key the base lacks is a
// fault of the file, not a case.
function over<R>(base: object, partial: object, read: (v: unknown) => R | null): R {
  for (const key of Object.keys(partial)) if (!(key in base)) throw new Error(`rule_cases.json: ${key} is no key of the base`);
  const rules = read({ ...base, ...partial });
  if (rules === null) throw new Error(`rule_cases.json: unreadable ${JSON.stringify(partial)}`);
  return rules;
}
const risk = (r: object): RiskRules => over(ruleCases.riskBase, r, readRiskRules);
const discipline = (r: object): DisciplineRules => over(ruleCases.disciplineBase, r, readDisciplineRules);

// The cases of the program's Risk Guard tests, from the one table both sides read.
describe("the simulated Risk Guard's change policy and checks, case for case as the program's", () => {
  it.each(ruleCases.riskChanges)("risk: $name", (c) => {
    const out = mergeRiskRules(risk(c.current), risk(c.requested));
    expect(out.merged).toEqual(risk(c.inForce));
    expect(out.full).toBe(!c.pending);
  });

  it.each(ruleCases.disciplineChanges)("discipline: $name", (c) => {
    const out = mergeDisciplineRules(discipline(c.current), discipline(c.requested));
    expect(out.merged).toEqual(discipline(c.inForce));
    expect(out.full).toBe(!c.pending);
  });

  it.each(ruleCases.disciplineChecks)("discipline check: $name", (c) => {
    expect(disciplineRulesProblem(discipline(c.rules))).toBe(c.error);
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
