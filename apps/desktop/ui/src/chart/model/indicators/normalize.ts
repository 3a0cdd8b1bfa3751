// Indicator configurations read from storage or another window, checked key by key: a bad
// value falls back to its default, so one wrong key never loses the indicator.

import { readStoredList } from "../../../terminal/storage";
import { isColor } from "../normalizeDrawing";
import { isKnownTimeZone } from "../timeZones";
import {
  DEFAULT_SESSIONS,
  INDICATORS_KEY,
  INDICATOR_TYPES,
  MAX_INDICATORS,
  MAX_INDICATOR_LENGTH,
  MAX_SESSIONS,
  MAX_SESSION_NAME,
  PRICE_SOURCES,
  defaultIndicatorConfig,
  type EmaConfig,
  type IndicatorConfig,
  type RsiConfig,
  type IndicatorType,
  type PriceSource,
  type SessionDefinition,
} from "./catalog";

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function finite(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

function whole(value: unknown, lo: number, hi: number, fallback: number): number {
  return finite(value) ? Math.min(hi, Math.max(lo, Math.round(value))) : fallback;
}

function clamped(value: unknown, lo: number, hi: number, fallback: number): number {
  return finite(value) ? Math.min(hi, Math.max(lo, value)) : fallback;
}

function bool(value: unknown, fallback: boolean): boolean {
  return typeof value === "boolean" ? value : fallback;
}

function color(value: unknown, fallback: string): string {
  return isColor(value) ? value : fallback;
}

function source(value: unknown): PriceSource {
  return PRICE_SOURCES.find((s) => s.id === value)?.id ?? "close";
}

const CLOCK = /^([01]\d|2[0-3]):[0-5]\d$/;

function sessionTime(value: unknown, fallback: string): string {
  return typeof value === "string" && CLOCK.test(value) ? value : fallback;
}

function normalizeSession(value: Record<string, unknown>, position: number): SessionDefinition {
  const base = (DEFAULT_SESSIONS[position] ?? DEFAULT_SESSIONS[0]) as SessionDefinition;
  return {
    id: typeof value.id === "string" && value.id !== "" ? value.id : `s${position}`,
    name: typeof value.name === "string" ? value.name.slice(0, MAX_SESSION_NAME) : base.name,
    enabled: bool(value.enabled, base.enabled),
    start: sessionTime(value.start, base.start),
    end: sessionTime(value.end, base.end),
    timezone: typeof value.timezone === "string" && isKnownTimeZone(value.timezone) ? value.timezone : base.timezone,
    color: color(value.color, base.color),
  };
}

/** The keys the EMA and the RSI share: what they read and how their line looks. */
function lineKeys(value: Record<string, unknown>, d: EmaConfig | RsiConfig): Pick<EmaConfig, "length" | "source" | "color" | "lineWidth"> {
  return {
    length: whole(value.length, 1, MAX_INDICATOR_LENGTH, d.length),
    source: source(value.source),
    color: color(value.color, d.color),
    lineWidth: whole(value.lineWidth, 1, 4, d.lineWidth),
  };
}

/** A configuration checked key by key, or null when it cannot be one. */
export function normalizeIndicator(value: unknown): IndicatorConfig | null {
  if (!isObject(value) || typeof value.id !== "string" || value.id === "") return null;
  if (!(INDICATOR_TYPES as readonly unknown[]).includes(value.type)) return null;
  const d = defaultIndicatorConfig(value.type as IndicatorType, value.id);
  const visible = bool(value.visible, d.visible);
  switch (d.type) {
    case "EMA":
      return {
        ...d,
        ...lineKeys(value, d),
        visible,
        lineStyle: value.lineStyle === "dashed" || value.lineStyle === "dotted" ? value.lineStyle : "solid",
        showPriceLabel: bool(value.showPriceLabel, d.showPriceLabel),
      };
    case "RSI": {
      const upper = clamped(value.upperLevel, 1, 99, d.upperLevel);
      const lower = clamped(value.lowerLevel, 1, 99, d.lowerLevel);
      return {
        ...d,
        ...lineKeys(value, d),
        visible,
        upperLevel: Math.max(upper, lower),
        middleLevel: clamped(value.middleLevel, 1, 99, d.middleLevel),
        lowerLevel: Math.min(upper, lower),
        showLevels: bool(value.showLevels, d.showLevels),
        levelColor: color(value.levelColor, d.levelColor),
        showBand: bool(value.showBand, d.showBand),
        bandColor: color(value.bandColor, d.bandColor),
        bandOpacity: clamped(value.bandOpacity, 0, 1, d.bandOpacity),
      };
    }
    case "SESSIONS": {
      const sessions = Array.isArray(value.sessions)
        ? value.sessions
            .slice(0, MAX_SESSIONS)
            .map((s, i) => (isObject(s) ? normalizeSession(s, i) : null))
            .filter((s): s is SessionDefinition => s !== null)
        : d.sessions;
      return {
        ...d,
        visible,
        sessions,
        fillOpacity: clamped(value.fillOpacity, 0, 1, d.fillOpacity),
        showBorder: bool(value.showBorder, d.showBorder),
        showLabels: bool(value.showLabels, d.showLabels),
        showHighLow: bool(value.showHighLow, d.showHighLow),
        daysBack: whole(value.daysBack, 1, 60, d.daysBack),
      };
    }
  }
}

/** A stored list: entries normalised, rejected ones and repeated ids skipped, at most five. */
export function normalizeIndicatorList(values: readonly unknown[]): IndicatorConfig[] {
  const out: IndicatorConfig[] = [];
  const seen = new Set<string>();
  for (const value of values) {
    if (out.length >= MAX_INDICATORS) break;
    const config = normalizeIndicator(value);
    if (config === null || seen.has(config.id)) continue;
    seen.add(config.id);
    out.push(config);
  }
  return out;
}

/** The configured indicators from storage (at creation and on another window's change). */
export function loadIndicators(): IndicatorConfig[] {
  return normalizeIndicatorList(readStoredList(INDICATORS_KEY));
}
