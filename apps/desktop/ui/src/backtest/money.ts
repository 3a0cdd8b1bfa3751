// Money as the backtest's screens write it: the dollar sign before the absolute value with two
// decimals grouped by the user's locale; signed, "+" before a gain and "−" before a loss.

const MINUS = "\u2212";

export function backtestMoney(x: number, signed = false): string {
  if (!Number.isFinite(x)) return "—";
  const cents = Math.round(x * 100) / 100;
  const text = `$${Math.abs(cents).toLocaleString(undefined, { minimumFractionDigits: 2, maximumFractionDigits: 2 })}`;
  if (cents < 0) return MINUS + text;
  return signed && cents > 0 ? `+${text}` : text;
}

/** How the backtest's screens name why a trade closed. */
export const CLOSE_REASON_LABELS: Readonly<Record<import("./simulator").CloseReason, string>> = {
  SL: "Stop-loss",
  TP: "Take-profit",
  MANUAL: "Manual",
};
