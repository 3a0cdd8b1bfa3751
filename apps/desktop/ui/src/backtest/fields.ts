// Readers for records that come from storage, the cloud or another window: each field is
// tested on its own, so one bad value costs that value (or that item), never the whole list.

import type { OrderSide } from "../terminal/protocol";

export function objectOf(value: unknown): Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

export function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function finite(value: unknown): number | null {
  return typeof value === "number" && Number.isFinite(value) ? value : null;
}

export function finiteOr(value: unknown, fallback: number): number {
  return finite(value) ?? fallback;
}

export function textOr<T extends string | null>(value: unknown, fallback: T): string | T {
  return typeof value === "string" ? value : fallback;
}

/** A price or none: absent, null, 0 and anything not a positive finite number read as none. */
export function priceOrNone(value: unknown): number | null {
  const v = finite(value);
  return v !== null && v > 0 ? v : null;
}

export function sideOf(value: unknown): OrderSide | null {
  return value === "BUY" || value === "SELL" ? value : null;
}

/** The items of an array that read; anything else reads as an empty list. */
export function listOf<T>(value: unknown, read: (item: unknown) => T | null): T[] {
  if (!Array.isArray(value)) return [];
  const out: T[] = [];
  for (const item of value) {
    const v = read(item);
    if (v !== null) out.push(v);
  }
  return out;
}
