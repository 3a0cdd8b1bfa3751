// Builders for tests: rules views and a facade whose calls the test decides.
import type { CloudFacade } from "./cloudFacade";
import {
  DEFAULT_DISCIPLINE_RULES,
  DEFAULT_RISK_RULES,
  type DisciplineRules,
  type DisciplineRulesView,
  type RiskRules,
  type RiskRulesView,
} from "./rulesRecords";

export function riskView(rules: Partial<RiskRules> = {}, more: Partial<RiskRulesView> = {}): RiskRulesView {
  return { accountLogin: 7, rules: { ...DEFAULT_RISK_RULES, ...rules }, pendingRules: null, ...more };
}

export function disciplineView(rules: Partial<DisciplineRules> = {}, more: Partial<DisciplineRulesView> = {}): DisciplineRulesView {
  return { accountLogin: 7, rules: { ...DEFAULT_DISCIPLINE_RULES, ...rules }, pendingRules: null, ...more };
}

const unused = (name: string) => () => Promise.reject(new Error(`${name} was not expected in this test`));

/** A facade answering only what the test gives; anything else rejects. */
export function fakeCloud(calls: Partial<CloudFacade>): CloudFacade {
  return {
    getRiskRules: unused("getRiskRules"),
    updateRiskRules: unused("updateRiskRules"),
    getDisciplineRules: unused("getDisciplineRules"),
    updateDisciplineRules: unused("updateDisciplineRules"),
    resetMaxDrawdownLock: unused("resetMaxDrawdownLock"),
    backtestList: unused("backtestList"),
    backtestGet: unused("backtestGet"),
    backtestSave: unused("backtestSave"),
    backtestDelete: unused("backtestDelete"),
    ...calls,
  };
}
