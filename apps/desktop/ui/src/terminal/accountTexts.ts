// Texts of the account figures in the top bar.

import { formatDollars } from "./numbers";
import type { RiskStatus } from "./protocol";

/** "Daily DD $13 / $300"; a limit of 0 or less is off, and the badge says so rather than "/ $0". */
export function dailyDrawdownText(risk: Pick<RiskStatus, "dailyLossUsed" | "dailyLossLimit">): string {
  const used = formatDollars(risk.dailyLossUsed, { decimals: 0 });
  return risk.dailyLossLimit > 0
    ? `Daily DD ${used} / ${formatDollars(risk.dailyLossLimit, { decimals: 0 })}`
    : `Daily DD ${used} · no daily limit`;
}
