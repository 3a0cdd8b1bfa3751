// The account's rules, read through the window's facade; a read that fails keeps the view read
// before and the reason.
import { errorText } from "../errors";
import type { CoreActions } from "../storeState";
import type { SliceContext } from "./context";

export const RULES_REFRESH_MS = 60_000;

export function rulesSlice(ctx: SliceContext): Pick<CoreActions, "refreshRiskRules" | "setRiskRulesView" | "setDisciplineRulesView"> {
  return {
    refreshRiskRules() {
      const cloud = ctx.get().cloud;
      if (cloud === null) return;
      // Without any view the rules stay unknown and the screens follow the defaults.
      cloud.getRiskRules().then(
        (riskRules) => ctx.set({ riskRules, riskRulesError: null }),
        (e: unknown) => ctx.set({ riskRulesError: errorText(e) }),
      );
      cloud.getDisciplineRules().then(
        (disciplineRules) => ctx.set({ disciplineRules, disciplineRulesError: null }),
        (e: unknown) => ctx.set({ disciplineRulesError: errorText(e) }),
      );
    },
    setRiskRulesView(riskRules) {
      ctx.set({ riskRules, riskRulesError: null });
    },
    setDisciplineRulesView(disciplineRules) {
      ctx.set({ disciplineRules, disciplineRulesError: null });
    },
  };
}
