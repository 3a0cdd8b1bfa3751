// Rounding and display of prices and money. Negative zero is folded into zero
// everywhere, so a flat position never shows "-0.00".

/** x rounded to d decimals, half away from zero, never -0. */
export function roundTo(x: number, decimals: number): number {
  if (!Number.isFinite(x)) return x;
  const abs = Math.abs(x);
  const text = String(abs);
  // Shifting through the decimal text rounds 1.005 to 1.01, as a person would.
  const shifted = text.includes("e")
    ? Math.round(abs * 10 ** decimals) / 10 ** decimals
    : Number(`${Math.round(Number(`${text}e${decimals}`))}e-${decimals}`);
  const r = Math.sign(x) * shifted;
  // Adding 0 turns -0 into +0 and leaves every other value alone.
  return r + 0;
}

export function roundCents(x: number): number {
  return roundTo(x, 2);
}

/**
 * Two decimals with halves going up (towards +∞), the web service's rounding: the live
 * summary and a backtest's must round alike. Never -0.
 */
export function round2(x: number): number {
  return Math.round(x * 100) / 100 + 0;
}

/** Decimals a step has in its decimal text: 0.01 → 2, 1e-7 → 7, 5 → 0. */
export function decimalsOf(step: number): number {
  if (!Number.isFinite(step)) return 0;
  const text = String(Math.abs(step));
  const exp = /e-(\d+)$/.exec(text);
  if (exp) {
    const mantissa = text.slice(0, text.indexOf("e"));
    const dot = mantissa.indexOf(".");
    return Number(exp[1]) + (dot < 0 ? 0 : mantissa.length - dot - 1);
  }
  const dot = text.indexOf(".");
  return dot < 0 ? 0 : text.length - dot - 1;
}

const DASH = "—";

function fixed(x: number, decimals: number): string {
  if (!Number.isFinite(x)) return DASH;
  const r = roundTo(x, decimals);
  return (r === 0 ? 0 : r).toFixed(decimals);
}

/** The decimals a price is shown with: the symbol's digits, which come from the broker, kept within 0 to 10. */
export function priceDecimals(digits: number): number {
  return Number.isFinite(digits) ? Math.max(0, Math.min(10, Math.trunc(digits))) : 5;
}

/** A price with the symbol's digits. */
export function formatPrice(x: number, digits: number): string {
  return fixed(x, priceDecimals(digits));
}

/** Money with two decimals (or none) and thousands separators. */
export function formatMoney(x: number, decimals: 0 | 2 = 2): string {
  if (!Number.isFinite(x)) return DASH;
  const r = roundTo(x, decimals);
  const sign = r < 0 ? "-" : "";
  const [whole = "0", cents] = Math.abs(r).toFixed(decimals).split(".");
  const grouped = whole.replace(/\B(?=(\d{3})+(?!\d))/g, ",");
  return `${sign}${grouped}${cents === undefined ? "" : `.${cents}`}`;
}

/** Money with an explicit sign for gains, as profit columns show it. */
export function formatSignedMoney(x: number): string {
  const text = formatMoney(x);
  return Number.isFinite(x) && roundCents(x) > 0 ? `+${text}` : text;
}

/**
 * Dollars as every screen writes them: the sign before the dollar sign ("-$3.85"), and with
 * `plus` a gain marked too ("+$3.85"). Zero (after rounding) carries no sign.
 */
export function formatDollars(x: number, options: { plus?: boolean; decimals?: 0 | 2 } = {}): string {
  const decimals = options.decimals ?? 2;
  if (!Number.isFinite(x)) return DASH;
  const r = roundTo(x, decimals);
  const sign = r < 0 ? "-" : r > 0 && options.plus === true ? "+" : "";
  return `${sign}$${formatMoney(Math.abs(r), decimals)}`;
}

/** The minus sign the review screens write before a loss. */
export const MINUS = "\u2212";

/** The sign the review screens write before a rounded figure: "−" before a loss, "+" before a gain when `plus`. */
export function reviewSign(rounded: number, plus: boolean): string {
  return rounded < 0 ? MINUS : rounded > 0 && plus ? "+" : "";
}

/**
 * Dollars as the review screens (analytics, journal, backtest report and sessions) write them:
 * "$" and two decimals with the user's digit grouping, "−" before a loss and, when `signed`, "+"
 * before a gain. Zero (after rounding) carries no sign.
 */
export function formatReviewMoney(x: number, signed = false): string {
  if (!Number.isFinite(x)) return DASH;
  const r = roundTo(x, 2);
  const digits = Math.abs(r).toLocaleString(undefined, { minimumFractionDigits: 2, maximumFractionDigits: 2 });
  return `${reviewSign(r, signed)}$${digits}`;
}

/** A volume in lots without trailing zeros beyond the second decimal. */
export function formatVolume(x: number): string {
  if (!Number.isFinite(x)) return DASH;
  const r = roundTo(x, 8);
  const text = r.toFixed(Math.max(2, Math.min(8, decimalsOf(r))));
  return text;
}

/**
 * How long a trade was held: "2h 5m", or "45m" under an hour. Minutes are rounded before
 * hours are split off, so 59.5 minutes reads "1h 0m", never "60m".
 */
export function formatHeldTime(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds <= 0) return DASH;
  const minutes = Math.round(seconds / 60);
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  return h > 0 ? `${h}h ${m}m` : `${m}m`;
}
