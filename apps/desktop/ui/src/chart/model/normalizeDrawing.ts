// Every drawing that enters a window passes here: records come from local storage, the
// clipboard, the cloud account and other users' mentor feeds, so each field is checked
// and bounded before a renderer or a gesture relies on it.

import { TIMEFRAMES, type Timeframe } from "../../terminal/protocol";
import {
  LINE_ENDS,
  LINE_STYLES,
  STATS_MODES,
  STATS_POSITIONS,
  TEXT_H_ALIGNS,
  TEXT_V_ALIGNS,
  fibLevelColor,
  type AnchorPoint,
  type Drawing,
  type DrawingStyle,
  type FibLevel,
} from "./drawing";
import { coloursFollowLine, defaultDrawingStyle, drawingToolDef } from "../tools/registry";

// Bounds on what a record may carry: the tools make at most these, and anything larger came
// from elsewhere and would only slow every frame down.
export const MAX_LABEL_LENGTH = 4000;
export const MAX_FIB_LEVELS = 40;
export const MIN_FONT_SIZE = 8;
export const MAX_FONT_SIZE = 72;
const LINE_WIDTHS = [1, 2, 3, 4];

const COLOR = /^#[0-9a-fA-F]{6}$/;
const ENUMS: Partial<Record<keyof DrawingStyle, readonly string[]>> = {
  lineStyle: LINE_STYLES,
  leftEnd: LINE_ENDS,
  rightEnd: LINE_ENDS,
  stats: STATS_MODES,
  statsPosition: STATS_POSITIONS,
  textHAlign: TEXT_H_ALIGNS,
  textVAlign: TEXT_V_ALIGNS,
};
const COLOR_KEYS: readonly (keyof DrawingStyle)[] = ["color", "fillColor", "textColor", "profitColor", "stopColor"];
const OPACITY_KEYS: readonly (keyof DrawingStyle)[] = ["lineOpacity", "fillOpacity"];
const RANKED: readonly Timeframe[] = TIMEFRAMES;
// The first storage version listed M1 to D1 for "every timeframe".
const LEGACY_ALL: readonly Timeframe[] = ["M1", "M5", "M15", "M30", "H1", "H4", "D1"];

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function nonEmptyText(value: unknown): value is string {
  return typeof value === "string" && value.length > 0;
}

export function isColor(value: unknown): value is string {
  return typeof value === "string" && COLOR.test(value);
}

function clamp(x: number, lo: number, hi: number): number {
  return Math.min(hi, Math.max(lo, x));
}

/** An anchor with a finite time and price, reduced to those two keys; null otherwise. */
export function normalizeAnchor(value: unknown): AnchorPoint | null {
  if (!isObject(value)) return null;
  const { time, price } = value;
  if (typeof time !== "number" || typeof price !== "number" || !Number.isFinite(time) || !Number.isFinite(price)) return null;
  return { time, price };
}

function normalizeFibLevels(value: unknown[]): FibLevel[] {
  const out: FibLevel[] = [];
  for (const entry of value) {
    if (out.length >= MAX_FIB_LEVELS) break;
    if (typeof entry === "number") {
      if (Number.isFinite(entry)) out.push({ value: entry, enabled: true, color: fibLevelColor(entry) });
      continue;
    }
    if (!isObject(entry) || typeof entry.value !== "number" || !Number.isFinite(entry.value)) continue;
    out.push({
      value: entry.value,
      enabled: typeof entry.enabled === "boolean" ? entry.enabled : true,
      color: isColor(entry.color) ? entry.color : fibLevelColor(entry.value),
    });
  }
  return out;
}

/** A stored value for a style key, kept only when it has the default's type and range. */
function styleValue(key: keyof DrawingStyle, stored: unknown, fallback: unknown): unknown {
  const allowed = ENUMS[key];
  if (allowed !== undefined) return typeof stored === "string" && allowed.includes(stored) ? stored : fallback;
  if (COLOR_KEYS.includes(key)) return isColor(stored) ? stored : fallback;
  if (typeof fallback === "boolean") return typeof stored === "boolean" ? stored : fallback;
  if (typeof fallback === "string") return typeof stored === "string" ? stored : fallback;
  if (typeof fallback === "number") {
    if (typeof stored !== "number" || !Number.isFinite(stored)) return fallback;
    if (OPACITY_KEYS.includes(key)) return clamp(stored, 0, 1);
    if (key === "lineWidth") return LINE_WIDTHS.includes(stored) ? stored : 2;
    if (key === "fontSize") return clamp(stored, MIN_FONT_SIZE, MAX_FONT_SIZE);
    if (key === "positionLots") return Math.max(0, stored);
    return stored;
  }
  return fallback;
}

/** The tool's built-in style overlaid with the stored keys that are valid for it. */
export function normalizeDrawingStyle(tool: string, stored: unknown): DrawingStyle {
  const style = defaultDrawingStyle(tool);
  if (!isObject(stored)) return style;
  const out: Record<string, unknown> = { ...style };
  for (const [key, value] of Object.entries(stored)) {
    if (key === "showPriceTag" || key === "fibLevels") continue;
    // Keys this version does not know pass through, as the record's own extra keys do.
    out[key] = key in style ? styleValue(key as keyof DrawingStyle, value, out[key]) : value;
  }
  const result = out as unknown as DrawingStyle;
  if (typeof stored.showPriceTag === "boolean" && !("showPriceLabels" in stored)) result.showPriceLabels = stored.showPriceTag;
  if (Array.isArray(stored.fibLevels)) result.fibLevels = normalizeFibLevels(stored.fibLevels);
  if (result.label.length > MAX_LABEL_LENGTH) result.label = result.label.slice(0, MAX_LABEL_LENGTH);
  if (coloursFollowLine(tool)) {
    if (!isColor(stored.fillColor)) result.fillColor = result.color;
    if (!isColor(stored.textColor)) result.textColor = result.color;
  }
  return result;
}

function normalizeTimeframes(record: Record<string, unknown>, createdTimeframe: string, legacy: boolean): Timeframe[] {
  const stored = record.timeframes;
  if (Array.isArray(stored)) {
    const known: Timeframe[] = [];
    for (const tf of stored) if (RANKED.includes(tf as Timeframe) && !known.includes(tf as Timeframe)) known.push(tf as Timeframe);
    if (legacy && LEGACY_ALL.every((tf) => known.includes(tf))) return [...RANKED];
    return known;
  }
  if (record.visibility === "CURRENT_AND_LOWER") {
    const rank = RANKED.indexOf(createdTimeframe as Timeframe);
    return RANKED.filter((_, i) => i <= rank);
  }
  return [...RANKED];
}

/**
 * A drawing record, or null when the value cannot be one. `legacy` is set only for records
 * of the first storage version, whose timeframe lists meant something else.
 */
export function normalizeDrawing(value: unknown, legacy = false): Drawing | null {
  if (!isObject(value)) return null;
  const { id, tool, symbol, createdTimeframe } = value;
  if (!nonEmptyText(id) || !nonEmptyText(tool) || !nonEmptyText(symbol) || !nonEmptyText(createdTimeframe)) return null;
  if (value.p1 === undefined || value.p1 === null) return null;

  const { visibility: _visibility, shared: _shared, sharedOffsetSec, points: storedPoints, p2: _p2, p3: _p3, ...rest } = value;
  const out: Record<string, unknown> = { ...rest };

  const limit = drawingToolDef(tool)?.maxPoints;
  if (limit !== undefined) {
    const points: AnchorPoint[] = [];
    for (const p of Array.isArray(storedPoints) ? storedPoints : []) {
      const anchor = normalizeAnchor(p);
      if (anchor !== null) points.push(anchor);
      if (points.length >= limit) break;
    }
    if (points.length < 2) return null;
    out.points = points;
    out.p1 = points[0];
  } else {
    const p1 = normalizeAnchor(value.p1);
    if (p1 === null) return null;
    out.p1 = p1;
  }
  // A later anchor that is not a place on the chart is dropped; the tools treat it as absent.
  for (const key of ["p2", "p3"] as const) {
    const anchor = normalizeAnchor(value[key]);
    if (anchor !== null) out[key] = anchor;
  }

  out.style = normalizeDrawingStyle(tool, value.style);
  out.timeframes = normalizeTimeframes(value, createdTimeframe, legacy);
  out.locked = value.locked === true;
  if (value.shared === true) {
    out.shared = true;
    if (typeof sharedOffsetSec === "number" && Number.isFinite(sharedOffsetSec)) out.sharedOffsetSec = sharedOffsetSec;
  }
  return out as Drawing;
}

/** A list of records normalised one by one; rejected ones and repeated ids are dropped. */
export function normalizeDrawingList(values: readonly unknown[], legacy = false): Drawing[] {
  const seen = new Set<string>();
  const out: Drawing[] = [];
  for (const value of values) {
    const d = normalizeDrawing(value, legacy);
    if (d === null || seen.has(d.id)) continue;
    seen.add(d.id);
    out.push(d);
  }
  return out;
}
