// What a chart drawing is: the record every window, the clipboard, the cloud account and
// mentor feeds share, and each tool's built-in style.

import { TIMEFRAMES, type Timeframe } from "../../terminal/protocol";

export const DRAWING_TOOLS = [
  "HLINE",
  "HRAY",
  "VLINE",
  "TRENDLINE",
  "RAY",
  "EXTENDED_LINE",
  "PARALLEL_CHANNEL",
  "REGRESSION",
  "PATH",
  "RECTANGLE",
  "CIRCLE",
  "LONG_POSITION",
  "SHORT_POSITION",
  "FIBONACCI",
  "PEN",
  "TEXT",
] as const;

export type DrawingTool = (typeof DRAWING_TOOLS)[number];

/** Tools whose shape is a list of points rather than fixed anchors. */
export const FREEHAND_TOOLS: readonly DrawingTool[] = ["PATH", "PEN"];

export function isDrawingTool(value: unknown): value is DrawingTool {
  return typeof value === "string" && (DRAWING_TOOLS as readonly string[]).includes(value);
}

export function isFreehandTool(tool: string): boolean {
  return (FREEHAND_TOOLS as readonly string[]).includes(tool);
}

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
 * A chart drawing as stored. `tool` is one of the sixteen tools for every drawing this
 * program makes, but a record from elsewhere may name another and still passes. Keys
 * beyond these (a mentor's copy carries `mentorId` and `mentorHandle`) travel untouched.
 */
export interface Drawing {
  id: string;
  tool: DrawingTool | (string & {});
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

function toolColor(tool: string): string {
  if (tool === "LONG_POSITION") return "#16a34a";
  if (tool === "SHORT_POSITION") return "#dc2626";
  if (tool === "FIBONACCI") return "#a855f7";
  return "#38bdf8";
}

const FILLED_TOOLS = ["RECTANGLE", "CIRCLE", "TEXT", "FIBONACCI", "PARALLEL_CHANNEL", "REGRESSION"];
const MIDLINE_TOOLS = ["RECTANGLE", "PARALLEL_CHANNEL", "REGRESSION"];

function fillOpacity(tool: string): number {
  switch (tool) {
    case "TEXT":
      return 0.92;
    case "LONG_POSITION":
    case "SHORT_POSITION":
      return 0.2;
    case "RECTANGLE":
      return 0.16;
    case "PARALLEL_CHANNEL":
    case "REGRESSION":
      return 0.1;
    case "CIRCLE":
      return 0.12;
    default:
      return 0.06;
  }
}

/** A fresh built-in style of the tool (its own Fibonacci level list each time). */
export function defaultDrawingStyle(tool: string): DrawingStyle {
  const color = toolColor(tool);
  const isText = tool === "TEXT";
  const isPosition = tool === "LONG_POSITION" || tool === "SHORT_POSITION";
  return {
    color,
    lineOpacity: 1,
    lineWidth: tool === "FIBONACCI" ? 1 : 2,
    lineStyle: "solid",
    leftEnd: "normal",
    rightEnd: "normal",
    extendLeft: tool === "EXTENDED_LINE",
    extendRight: tool === "EXTENDED_LINE",
    showMidpoint: false,
    showPriceLabels: tool === "HLINE" || tool === "HRAY",
    stats: isPosition ? "full" : "hidden",
    statsPosition: "right",
    alwaysShowStats: false,
    fillEnabled: FILLED_TOOLS.includes(tool),
    fillColor: isText ? "#0f172a" : color,
    fillOpacity: fillOpacity(tool),
    showMidline: MIDLINE_TOOLS.includes(tool),
    label: isText ? "Setup note" : "",
    textColor: isText ? "#38bdf8" : color,
    fontSize: 12,
    bold: isText,
    italic: false,
    textHAlign: tool === "RECTANGLE" || tool === "FIBONACCI" ? "left" : "center",
    textVAlign: "top",
    textBorder: isText,
    fibLevels: standardFibLevels(),
    fibShowTrendLine: true,
    fibShowLevels: true,
    fibShowPrices: true,
    fibReverse: false,
    profitColor: "#16a34a",
    stopColor: "#dc2626",
    positionLots: 0,
  };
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
