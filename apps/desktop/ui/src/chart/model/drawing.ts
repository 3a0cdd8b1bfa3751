// What a chart drawing is: the record every window, the clipboard, the cloud account and
// mentor feeds share. Each tool's built-in style is in its module under tools/.

import { TIMEFRAMES, type Timeframe } from "../../terminal/protocol";

/** A place on the chart: broker-clock seconds (the bars' scale) and a price. */
export interface AnchorPoint {
  time: number;
  price: number;
}

export const LINE_STYLES = ["solid", "dashed", "dotted"] as const;
export const LINE_ENDS = ["normal", "arrow"] as const;
export const STATS_MODES = ["hidden", "compact", "full"] as const;
export const STATS_POSITIONS = ["left", "center", "right"] as const;
export const TEXT_H_ALIGNS = ["left", "center", "right"] as const;
export const TEXT_V_ALIGNS = ["top", "middle", "bottom"] as const;

export type LineStyle = (typeof LINE_STYLES)[number];
export type LineEnd = (typeof LINE_ENDS)[number];
export type StatsMode = (typeof STATS_MODES)[number];
export type StatsPosition = (typeof STATS_POSITIONS)[number];
export type TextHAlign = (typeof TEXT_H_ALIGNS)[number];
export type TextVAlign = (typeof TEXT_V_ALIGNS)[number];

export interface FibLevel {
  value: number;
  enabled: boolean;
  color: string;
}

export interface DrawingStyle {
  color: string;
  lineOpacity: number;
  lineWidth: number;
  lineStyle: LineStyle;
  leftEnd: LineEnd;
  rightEnd: LineEnd;
  extendLeft: boolean;
  extendRight: boolean;
  showMidpoint: boolean;
  showPriceLabels: boolean;
  stats: StatsMode;
  statsPosition: StatsPosition;
  alwaysShowStats: boolean;
  fillEnabled: boolean;
  fillColor: string;
  fillOpacity: number;
  showMidline: boolean;
  label: string;
  textColor: string;
  fontSize: number;
  bold: boolean;
  italic: boolean;
  textHAlign: TextHAlign;
  textVAlign: TextVAlign;
  textBorder: boolean;
  fibLevels: FibLevel[];
  fibShowTrendLine: boolean;
  fibShowLevels: boolean;
  fibShowPrices: boolean;
  fibReverse: boolean;
  profitColor: string;
  stopColor: string;
  positionLots: number;
}

/**
 * A chart drawing as stored. `tool` is one of the drawing tools for every drawing this
 * program makes, but a record from elsewhere may name another and still passes. Keys
 * beyond these (a mentor's copy carries `mentorId` and `mentorHandle`) travel untouched.
 */
export interface Drawing {
  id: string;
  /** A drawing tool's id (`DrawingTool`) for every drawing this program makes. */
  tool: string;
  symbol: string;
  createdTimeframe: string;
  timeframes: Timeframe[];
  locked: boolean;
  p1: AnchorPoint;
  p2?: AnchorPoint;
  p3?: AnchorPoint;
  points?: AnchorPoint[];
  style: DrawingStyle;
  shared?: true;
  sharedOffsetSec?: number;
  [extra: string]: unknown;
}

/** How many drawings may be shared with followers at once. */
export const SHARED_DRAWING_LIMIT = 1000;

const STANDARD_LEVELS: readonly FibLevel[] = [
  { value: 0, enabled: true, color: "#94a3b8" },
  { value: 0.236, enabled: false, color: "#ef4444" },
  { value: 0.382, enabled: false, color: "#f97316" },
  { value: 0.5, enabled: true, color: "#22c55e" },
  { value: 0.618, enabled: true, color: "#14b8a6" },
  { value: 0.705, enabled: true, color: "#06b6d4" },
  { value: 0.786, enabled: true, color: "#3b82f6" },
  { value: 1, enabled: true, color: "#94a3b8" },
  { value: 1.272, enabled: false, color: "#8b5cf6" },
  { value: 1.618, enabled: false, color: "#a855f7" },
  { value: 2, enabled: false, color: "#ec4899" },
  { value: 2.618, enabled: false, color: "#f43f5e" },
];

/** A fresh copy of the twelve standard Fibonacci levels. */
export function standardFibLevels(): FibLevel[] {
  return STANDARD_LEVELS.map((l) => ({ ...l }));
}

/** The standard colour of a level value; values outside the table get the tool's violet. */
export function fibLevelColor(value: number): string {
  return STANDARD_LEVELS.find((l) => l.value === value)?.color ?? "#a855f7";
}

/** All nine timeframes in rank order: where a new drawing is shown. */
export function allTimeframes(): Timeframe[] {
  return [...TIMEFRAMES];
}

export function isDrawingShownOn(drawing: Pick<Drawing, "symbol" | "timeframes">, symbol: string, timeframe: string): boolean {
  return drawing.symbol === symbol && (drawing.timeframes as readonly string[]).includes(timeframe);
}

/**
 * The drawing with its shared flag as wanted. Sharing records the broker offset of the
 * moment when one is known, so followers can place it on their own server's clock.
 */
export function setDrawingShared(drawing: Drawing, wanted: boolean, offsetSec: number | null): Drawing {
  if ((drawing.shared === true) === wanted) return drawing;
  const { shared: _shared, sharedOffsetSec: _offset, ...rest } = drawing;
  if (!wanted) return rest;
  return offsetSec === null ? { ...rest, shared: true } : { ...rest, shared: true, sharedOffsetSec: offsetSec };
}

export function sharedDrawingCount(list: readonly Drawing[]): number {
  let n = 0;
  for (const d of list) if (d.shared === true) n++;
  return n;
}
