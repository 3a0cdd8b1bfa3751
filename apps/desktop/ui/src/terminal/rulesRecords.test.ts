import { expect, it } from "vitest";
import { DEFAULT_DISCIPLINE_RULES, DEFAULT_RISK_RULES, readDisciplineRulesView, readRiskRulesView } from "./rulesRecords";

it("reads the views as the program writes them: the first six risk keys required, the others falling back", () => {
  const firstSix = { dailyLossLimitUsd: 300, maxLossLimitUsd: 800, maxRiskPerTradePct: 1, autoFlattenOnBreach: false, newsFilterEnabled: true, newsBufferMinutes: 15 };
  expect(readRiskRulesView({ accountLogin: 7, rules: firstSix, pendingRules: null })).toEqual({
    accountLogin: 7,
    rules: { ...DEFAULT_RISK_RULES, ...firstSix },
    pendingRules: null,
  });
  expect(readRiskRulesView({ accountLogin: null, rules: DEFAULT_RISK_RULES, pendingRules: { ...DEFAULT_RISK_RULES, dailyLossLimitUsd: 9 } })?.pendingRules?.dailyLossLimitUsd).toBe(9);
  for (const bad of [
    { accountLogin: 7, rules: { dailyLossLimitUsd: 300 }, pendingRules: null },
    { accountLogin: 7, rules: { ...DEFAULT_RISK_RULES, newsBufferMinutes: 10.5 }, pendingRules: null },
    { accountLogin: "7", rules: DEFAULT_RISK_RULES, pendingRules: null },
    { accountLogin: 7, rules: DEFAULT_RISK_RULES, pendingRules: {} },
    { rules: null },
    "nope",
  ])
    expect(readRiskRulesView(bad)).toBeNull();

  expect(readDisciplineRulesView({ accountLogin: 7, rules: { stopLossMode: "fixed" }, pendingRules: null })?.rules).toEqual({ ...DEFAULT_DISCIPLINE_RULES, stopLossMode: "fixed" });
  expect(readDisciplineRulesView({ accountLogin: 7, rules: { stopLossMode: "Fixed" }, pendingRules: null })).toBeNull();
  expect(readDisciplineRulesView({ accountLogin: 7, rules: { maxTradesPerDay: null }, pendingRules: null })).toBeNull();
});
