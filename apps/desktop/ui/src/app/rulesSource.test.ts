import { expect, it } from "vitest";
import { readDisciplineRulesView, readRiskRulesView } from "./rulesSource";

it("reads the two switches of the rules views, a missing stop-loss rule counting as required", () => {
  expect(readRiskRulesView({ accountLogin: 7, rules: { requireStopLoss: false }, pendingRules: null })).toEqual({ requireStopLoss: false });
  expect(readRiskRulesView({ accountLogin: 7, rules: { dailyLossLimitUsd: 300 }, pendingRules: null })).toEqual({ requireStopLoss: true });
  expect(readRiskRulesView({ rules: null })).toBeNull();
  expect(readDisciplineRulesView({ rules: { confirmManualClose: true } })).toEqual({ confirmManualClose: true });
  expect(readDisciplineRulesView("nope")).toBeNull();
});
