// How the review screens write figures: money with the true minus sign, compact amounts for
// chart scales, percent, R, held time, hours, months and weekdays, and the colours of gains
// and losses. The journal uses the same ones.

import { formatHeldTime, formatReviewMoney, reviewSign, roundTo } from "../terminal/numbers";
import type { Weekday } from "./zoneParts";

export const DASH = "—";

export const COLOURS = { profit: "#338ced", loss: "#eb6263", buy: "#2fb3a3", sell: "#d9822b" } as const;

/** "$1,234.50", "−$12.50". */
export function money(x: number): string {
  return formatReviewMoney(x);
}

/** "+$1,234.00", "−$12.50", "$0.00". */
export function signedMoney(x: number): string {
  return formatReviewMoney(x, true);
}

/** "+$12k", "−$1.5k", "+$950". */
export function compactMoney(x: number): string {
  if (!Number.isFinite(x)) return DASH;
  const abs = Math.abs(x);
  const body = abs >= 10_000 ? `${Math.round(abs / 1000)}k` : abs >= 1000 ? `${(abs / 1000).toFixed(1)}k` : `${Math.round(abs)}`;
  const shown = Number.parseFloat(body) === 0 ? 0 : x;
  return `${reviewSign(shown, true)}$${body}`;
}

function signedFixed(x: number, unit: string): string {
  if (!Number.isFinite(x)) return DASH;
  const r = roundTo(x, 2);
  return `${reviewSign(r, true)}${Math.abs(r).toFixed(2)}${unit}`;
}

/** "+1.25%". */
export function percent(x: number): string {
  return signedFixed(x, "%");
}

/** "−0.50R". */
export function rText(x: number): string {
  return signedFixed(x, "R");
}

/** R on a chart scale, without trailing zeros: "+1.5R", "+2R". */
export function rScale(x: number): string {
  if (!Number.isFinite(x)) return DASH;
  const r = roundTo(x, 2);
  return `${reviewSign(r, true)}${String(Math.abs(r))}R`;
}

/** "2h 5m", "45m", "—"; minutes are rounded before hours are split off. */
export const heldTime = formatHeldTime;

/** "3 of 7" when only some count, else nothing. */
export function xOfY(x: number, y: number): string {
  return x < y ? `${x} of ${y}` : "";
}

/** "09" on a 24-hour clock, "9a" or "12p" on a 12-hour one. */
export function hourLabel(hour: number, hour12: boolean): string {
  if (!hour12) return String(hour).padStart(2, "0");
  return `${hour % 12 === 0 ? 12 : hour % 12}${hour < 12 ? "a" : "p"}`;
}

/** "14:00–14:59" or "2:00–2:59 PM". */
export function hourRange(hour: number, hour12: boolean): string {
  if (!hour12) {
    const hh = String(hour).padStart(2, "0");
    return `${hh}:00–${hh}:59`;
  }
  const h = hour % 12 === 0 ? 12 : hour % 12;
  return `${h}:00–${h}:59 ${hour < 12 ? "AM" : "PM"}`;
}

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"] as const;

/** "Mar 2025" for "2025-03"; the short form is "Mar". */
export function monthLabel(key: string, short = false): string {
  const [year = "", month = ""] = key.split("-");
  const name = MONTHS[Number(month) - 1] ?? month;
  return short ? name : `${name} ${year}`;
}

const WEEKDAY_NAMES: Readonly<Record<Weekday, string>> = {
  Mon: "Monday",
  Tue: "Tuesday",
  Wed: "Wednesday",
  Thu: "Thursday",
  Fri: "Friday",
  Sat: "Saturday",
  Sun: "Sunday",
};

export function weekdayName(key: string): string {
  return (WEEKDAY_NAMES as Readonly<Record<string, string | undefined>>)[key] ?? key;
}

/** Profit colour for 0 or more, loss colour below. */
export function pnlColour(x: number): string {
  return x < 0 ? COLOURS.loss : COLOURS.profit;
}

export function plural(n: number, word: string): string {
  return `${n} ${word}${n === 1 ? "" : "s"}`;
}
