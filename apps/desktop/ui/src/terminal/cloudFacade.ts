// The one object every screen goes through for the Risk Guard's rules and the web service's
// features. The store holds the window's; the account's client (account/) and the simulated
// bridge each answer it.

import type { DisciplineRules, DisciplineRulesView, RiskRules, RiskRulesView } from "./rulesRecords";

export interface CloudFacade {
  getRiskRules(): Promise<RiskRulesView>;
  /** `account` is the login of the view the form showed; null saves the default rules. */
  updateRiskRules(rules: RiskRules, account: number | null): Promise<RiskRulesView>;
  getDisciplineRules(): Promise<DisciplineRulesView>;
  updateDisciplineRules(rules: DisciplineRules, account: number | null): Promise<DisciplineRulesView>;
  resetMaxDrawdownLock(): Promise<void>;
  /** The backtests kept in the cloud, as the service summarises them. */
  backtestList(): Promise<unknown>;
  /** One kept backtest in its cloud form; a missing one rejects with "(404)" in the message. */
  backtestGet(id: string): Promise<unknown>;
  /** Creates or replaces the backtest kept under the id; "(404)" when the service keeps none. */
  backtestSave(id: string, session: unknown): Promise<unknown>;
  /** "(404)" in the message means it was not there. */
  backtestDelete(id: string): Promise<void>;
}
