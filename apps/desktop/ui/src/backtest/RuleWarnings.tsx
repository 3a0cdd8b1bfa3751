// The rules an accepted backtest trade broke: a box in the order ticket and a small button in
// the top bar. Each display hides on its own dismissal until newer warnings arrive; the store's
// warnings stay as they are.
import { useState } from "react";
import type { BacktestWarnings } from "./rules";

function useDismissal(warnings: BacktestWarnings | null) {
  const [dismissedAt, setDismissedAt] = useState<number | null>(null);
  const shown = warnings !== null && (dismissedAt === null || warnings.at > dismissedAt) ? warnings : null;
  return { shown, dismiss: () => warnings !== null && setDismissedAt(warnings.at) };
}

export function warningCountText(n: number): string {
  return n === 1 ? "1 rule warning" : `${n} rule warnings`;
}

export function warningTooltip(texts: readonly string[]): string {
  return `${texts.join("\n")}\n\nBacktest mode only warns: the trade went through. Click to dismiss.`;
}

export function RuleWarningsBox({ warnings }: { warnings: BacktestWarnings | null }) {
  const { shown, dismiss } = useDismissal(warnings);
  if (shown === null) return null;
  return (
    <div className="ticket-status warn" role="status" data-testid="rule-warnings">
      <strong>Done, but it breaks this session&apos;s rules:</strong>
      <ul>
        {shown.texts.map((t) => (
          <li key={t}>{t}</li>
        ))}
      </ul>
      <button type="button" onClick={dismiss}>
        Dismiss rule warnings
      </button>
    </div>
  );
}

export function RuleWarningsButton({ warnings }: { warnings: BacktestWarnings | null }) {
  const { shown, dismiss } = useDismissal(warnings);
  if (shown === null) return null;
  return (
    <button type="button" className="badge warn" data-testid="rule-warnings-button" title={warningTooltip(shown.texts)} onClick={dismiss}>
      {warningCountText(shown.texts.length)}
    </button>
  );
}
