// What the two rules forms start with and the texts they show; the forms only draw them.
import type { DisciplineRules, RiskRules } from "../terminal/rulesRecords";

/** Shown until the first view arrives; Save stays off until then, so these are never sent unread. */
export const RISK_FORM_START: RiskRules = {
  dailyLossLimitUsd: 300,
  maxLossLimitUsd: 800,
  maxRiskPerTradePct: 2,
  autoFlattenOnBreach: true,
  requireStopLoss: true,
  maxOpenRiskPct: 0,
  lossStreakLimit: 0,
  lossStreakPauseMinutes: 60,
  blockAveragingDown: false,
  newsFilterEnabled: false,
  newsBufferMinutes: 10,
};

export const DISCIPLINE_FORM_START: DisciplineRules = {
  stopLossMode: "free",
  trailAfterPct: 50,
  breakevenAtR: 1,
  noWideningStopLoss: false,
  lockTakeProfit: false,
  confirmManualClose: false,
  maxTradesPerDay: 0,
};

export const PENDING_NOTE = "Looser rules are pending and apply at 00:00 broker server time.";
/** Beside a field whose looser value waits: the value that still holds today. */
export function heldBackText(value: number | boolean | string): string {
  const shown = typeof value === "boolean" ? (value ? "on" : "off") : String(value);
  return `${shown} is in force until 00:00 broker server time`;
}
export const LOCK_CLEARED_TEXT = "Lock cleared. Drawdown is now measured from current equity.";
export const RESET_WORD = "RESET";
export const DISCIPLINE_INTRO =
  "Your own rules for managing open trades. Set them once: Varnello holds you to them. Stricter rules apply at once; looser ones wait until 00:00 broker time, so a rule can't be dropped in the heat of a trade.";

export type RulesForm = "risk" | "discipline";

/** The line under Save after a save: where it went, for which account, and when it applies. */
export function savedMessage(form: RulesForm, signedIn: boolean, accountLogin: number | null, pending: boolean): string {
  const target = accountLogin === null ? " as your default rules" : ` for MT5 #${accountLogin}`;
  const where =
    form === "risk"
      ? signedIn
        ? "Saved to Varnello Cloud and the local Risk Guard"
        : "Saved to the local Risk Guard"
      : signedIn
        ? "Saved to Varnello Cloud and the bridge"
        : "Saved to the bridge";
  const when = !pending
    ? " In effect now."
    : form === "risk"
      ? " Tighter limits apply now; looser ones apply at 00:00 broker server time."
      : " Stricter rules apply now; looser ones apply at 00:00 broker server time.";
  return `${where}${target}.${when}`;
}

/** The note under Save: the message when there is one, else the pending note while rules wait. */
export function underSaveText(message: string | null, pending: boolean): string | null {
  if (message !== null) return message;
  return pending ? PENDING_NOTE : null;
}

/** A number field's value as typed; an empty field counts as 0. */
export function typedNumber(text: string): number {
  if (text.trim() === "") return 0;
  const n = Number(text);
  return Number.isFinite(n) ? n : 0;
}
