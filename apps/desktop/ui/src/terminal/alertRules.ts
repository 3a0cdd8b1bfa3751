// The rules of price and indicator alerts that both the alerts screens and the
// simulated bridge apply: normalising, validating and detecting a crossing.

import { isTimeframe, type AlertCondition, type PriceAlert } from "./protocol";

export const ALERT_MESSAGE_MAX = 200;
export const ALERT_LENGTH_MAX = 500;
export const ALERTS_PER_ACCOUNT = 200;

/** Trims the symbol and makes the message safe to carry on one bridge line. */
export function normalizeAlert(alert: PriceAlert): PriceAlert {
  const message = alert.message
    // Control characters, DEL, quotes and backslashes would not survive the EA's text handling.
    // eslint-disable-next-line no-control-regex -- matching control characters is the point
    .replace(/[\u0000-\u001f\u007f"\\]/g, " ")
    .replace(/\s+/g, " ")
    .trim()
    .slice(0, ALERT_MESSAGE_MAX);
  return { ...alert, symbol: alert.symbol.trim(), message };
}

export function validateAlert(alert: PriceAlert): string | null {
  if (alert.symbol.trim() === "") return "Choose a symbol";
  if (!isTimeframe(alert.timeframe)) return "Choose a timeframe from M1 to MN1";
  if (alert.kind === "PRICE" && !(alert.level > 0)) return "Enter a price above 0";
  if (alert.kind === "RSI" && !(alert.level > 0 && alert.level < 100)) return "RSI level must be between 0 and 100";
  if (
    (alert.kind === "EMA" || alert.kind === "RSI") &&
    !(Number.isInteger(alert.length) && alert.length >= 1 && alert.length <= ALERT_LENGTH_MAX)
  ) {
    return `Length must be a whole number from 1 to ${ALERT_LENGTH_MAX}`;
  }
  return null;
}

export type CrossSide = -1 | 0 | 1;
export type CrossDirection = "UP" | "DOWN";

export interface CrossResult {
  side: CrossSide;
  fired: CrossDirection | null;
}

/** One step of crossing detection from the side remembered at the last check. */
export function detectCross(remembered: CrossSide, price: number, level: number, condition: AlertCondition): CrossResult {
  const side: CrossSide = price > level ? 1 : price < level ? -1 : 0;
  if (side === 0) return { side: remembered, fired: null };
  if (remembered === 0 || remembered === side) return { side, fired: null };
  const direction: CrossDirection = side === 1 ? "UP" : "DOWN";
  const fires =
    condition === "CROSS" ||
    (condition === "CROSS_UP" && direction === "UP") ||
    (condition === "CROSS_DOWN" && direction === "DOWN");
  return { side, fired: fires ? direction : null };
}
