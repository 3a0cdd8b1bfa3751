// The account's rules, read from the program; a read that fails keeps the reason.
import { errorText } from "../errors";
import type { RiskRulesView, TerminalActions } from "../store";
import type { SliceContext } from "./context";

/** The rules the native Risk Guard keeps when none were set: every trade needs a stop-loss. */
export const DEFAULT_RISK_RULES: RiskRulesView = { requireStopLoss: true };
export const RULES_REFRESH_MS = 60_000;
export const RULES_UNREADABLE_TEXT = "The program sent rules this window cannot read";

export function rulesSlice(ctx: SliceContext): Pick<TerminalActions, "refreshRiskRules"> {
  return {
    refreshRiskRules() {
      const source = ctx.rulesSource;
      if (source === null) return;
      // A failed read keeps the rules read before, if any, and says why it failed;
      // without any, the rules stay unknown and the screens follow the defaults.
      source.riskRules().then(
        (riskRules) => ctx.set(riskRules !== null ? { riskRules, riskRulesError: null } : { riskRulesError: RULES_UNREADABLE_TEXT }),
        (e: unknown) => ctx.set({ riskRulesError: errorText(e) }),
      );
      source.disciplineRules().then(
        (disciplineRules) =>
          ctx.set(disciplineRules !== null ? { disciplineRules, disciplineRulesError: null } : { disciplineRulesError: RULES_UNREADABLE_TEXT }),
        (e: unknown) => ctx.set({ disciplineRulesError: errorText(e) }),
      );
    },
  };
}
