// The account's rules as the desktop program reports them. Only the two switches the
// trading screens follow are read; anything else in the views belongs to the rules screens.

import { invokeShell } from "../shell/shell";
import type { DisciplineRulesView, RiskRulesView, RulesSource } from "../terminal/store";

function rulesOf(view: unknown): Record<string, unknown> | null {
  if (typeof view !== "object" || view === null) return null;
  const rules = (view as { rules?: unknown }).rules;
  return typeof rules === "object" && rules !== null ? (rules as Record<string, unknown>) : null;
}

export function readRiskRulesView(view: unknown): RiskRulesView | null {
  const rules = rulesOf(view);
  if (!rules) return null;
  // A missing switch reads as the rule's own default: a stop-loss is required.
  return { requireStopLoss: rules["requireStopLoss"] !== false };
}

export function readDisciplineRulesView(view: unknown): DisciplineRulesView | null {
  const rules = rulesOf(view);
  if (!rules) return null;
  return { confirmManualClose: rules["confirmManualClose"] === true };
}

export const shellRulesSource: RulesSource = {
  riskRules: async () => readRiskRulesView(await invokeShell("get_risk_rules")),
  disciplineRules: async () => readDisciplineRulesView(await invokeShell("get_discipline_rules")),
};
