// The one object every screen goes through for the Risk Guard's rules (and, as they arrive, the
// web service). The store holds the window's; the account's client (account/) and the simulated
// bridge each answer it.

import type { DisciplineRules, DisciplineRulesView, RiskRules, RiskRulesView } from "./rulesRecords";

export interface CloudFacade {
  getRiskRules(): Promise<RiskRulesView>;
  /** `account` is the login of the view the form showed; null saves the default rules. */
  updateRiskRules(rules: RiskRules, account: number | null): Promise<RiskRulesView>;
  getDisciplineRules(): Promise<DisciplineRulesView>;
  updateDisciplineRules(rules: DisciplineRules, account: number | null): Promise<DisciplineRulesView>;
  resetMaxDrawdownLock(): Promise<void>;
}
