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

/** A facade answering only what the test gives; any other call rejects (live events: none). */
export function fakeCloud(calls: Partial<CloudFacade>): CloudFacade {
  const base: Partial<CloudFacade> = { liveEvents: () => () => undefined, ...calls };
  return new Proxy(base, {
    get: (target, key: string) => target[key as keyof CloudFacade] ?? unused(key),
  }) as CloudFacade;
}
