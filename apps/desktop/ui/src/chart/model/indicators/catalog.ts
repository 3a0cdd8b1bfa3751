// The indicators the chart offers, their configuration records and the defaults a new one
// gets. One global list: every chart in every window shows the same indicators.

import type { LineStyle } from "../drawing";

export const INDICATOR_TYPES = ["EMA", "RSI", "SESSIONS"] as const;
export type IndicatorType = (typeof INDICATOR_TYPES)[number];

export interface IndicatorCatalogEntry {
  type: IndicatorType;
  name: string;
  shortName: string;
  category: string;
  description: string;
}

export const INDICATOR_CATALOG: readonly IndicatorCatalogEntry[] = [
  {
    type: "EMA",
    name: "Exponential Moving Average",
    shortName: "EMA",
    category: "Trend",
    description: "Average price that reacts faster to recent bars. Drawn on the price chart.",
  },
  {
    type: "RSI",
    name: "Relative Strength Index",
    shortName: "RSI",
    category: "Momentum",
    description: "Momentum from 0 to 100 with overbought and oversold levels, in its own pane.",
  },
  {
    type: "SESSIONS",
    name: "Session Range",
    shortName: "Sessions",
    category: "Sessions",
    description: "Boxes the high and low of the Asian, London and New York sessions.",
  },
];

export const PRICE_SOURCES = [
  { id: "close", label: "Close" },
  { id: "open", label: "Open" },
  { id: "high", label: "High" },
  { id: "low", label: "Low" },
  { id: "hl2", label: "(H+L)/2" },
  { id: "hlc3", label: "(H+L+C)/3" },
  { id: "ohlc4", label: "(O+H+L+C)/4" },
] as const;

export type PriceSource = (typeof PRICE_SOURCES)[number]["id"];

export interface PriceBar {
  time: number;
  open: number;
  high: number;
  low: number;
  close: number;
}

/** The value of a bar that a source reads; an unknown source reads the close. */
export function sourceValue(bar: PriceBar, source: string): number {
  switch (source) {
    case "open":
      return bar.open;
    case "high":
      return bar.high;
    case "low":
      return bar.low;
    case "hl2":
      return (bar.high + bar.low) / 2;
    case "hlc3":
      return (bar.high + bar.low + bar.close) / 3;
    case "ohlc4":
      return (bar.open + bar.high + bar.low + bar.close) / 4;
    default:
      return bar.close;
  }
}

interface IndicatorBase {
  id: string;
  visible: boolean;
}

export interface EmaConfig extends IndicatorBase {
  type: "EMA";
  length: number;
  source: PriceSource;
  color: string;
  lineWidth: number;
  lineStyle: LineStyle;
  showPriceLabel: boolean;
}

export interface RsiConfig extends IndicatorBase {
  type: "RSI";
  length: number;
  source: PriceSource;
  color: string;
  lineWidth: number;
  upperLevel: number;
  middleLevel: number;
  lowerLevel: number;
  showLevels: boolean;
  levelColor: string;
  showBand: boolean;
  bandColor: string;
  bandOpacity: number;
}

export interface SessionDefinition {
  id: string;
  name: string;
  enabled: boolean;
  /** "HH:MM" in the session's own zone. */
  start: string;
  end: string;
  timezone: string;
  color: string;
}

export interface SessionsConfig extends IndicatorBase {
  type: "SESSIONS";
  sessions: SessionDefinition[];
  fillOpacity: number;
  showBorder: boolean;
  showLabels: boolean;
  showHighLow: boolean;
  daysBack: number;
}

export type IndicatorConfig = EmaConfig | RsiConfig | SessionsConfig;

export const MAX_INDICATORS = 5;
export const MAX_INDICATOR_LENGTH = 500;
export const MAX_SESSIONS = 6;
export const MAX_SESSION_NAME = 24;
export const INDICATORS_KEY = "varnello:indicators:v1";

const EMA_LENGTHS = [9, 21, 50, 100, 200];
const EMA_COLORS = ["#f59e0b", "#38bdf8", "#a78bfa", "#f472b6", "#34d399"];

export const DEFAULT_SESSIONS: readonly SessionDefinition[] = [
  { id: "asia", name: "Asia", enabled: true, start: "09:00", end: "18:00", timezone: "Asia/Tokyo", color: "#a78bfa" },
  { id: "london", name: "London", enabled: true, start: "08:00", end: "17:00", timezone: "Europe/London", color: "#38bdf8" },
  { id: "newyork", name: "New York", enabled: true, start: "08:00", end: "17:00", timezone: "America/New_York", color: "#f59e0b" },
];

/** A fresh copy of the three default sessions. */
export function defaultSessions(): SessionDefinition[] {
  return DEFAULT_SESSIONS.map((s) => ({ ...s }));
}

/** "ind_" + the clock in base 36 + "_" + four random base-36 characters. */
export function newIndicatorId(now = Date.now()): string {
  const random = Math.floor(Math.random() * 36 ** 4)
    .toString(36)
    .padStart(4, "0");
  return `ind_${now.toString(36)}_${random}`;
}

/**
 * The defaults of a new indicator. The nth EMA (n counted among the EMAs already in the
 * list) takes the nth length and colour, so successive EMAs differ at a glance.
 */
export function defaultIndicatorConfig(type: IndicatorType, id: string, existing: readonly IndicatorConfig[] = []): IndicatorConfig {
  switch (type) {
    case "EMA": {
      const n = existing.filter((c) => c.type === "EMA").length % EMA_LENGTHS.length;
      return {
        id,
        type,
        visible: true,
        length: EMA_LENGTHS[n] ?? 9,
        source: "close",
        color: EMA_COLORS[n] ?? "#f59e0b",
        lineWidth: 2,
        lineStyle: "solid",
        showPriceLabel: true,
      };
    }
    case "RSI":
      return {
        id,
        type,
        visible: true,
        length: 14,
        source: "close",
        color: "#a78bfa",
        lineWidth: 2,
        upperLevel: 70,
        middleLevel: 50,
        lowerLevel: 30,
        showLevels: true,
        levelColor: "#64748b",
        showBand: true,
        bandColor: "#7e57c2",
        bandOpacity: 0.1,
      };
    case "SESSIONS":
      return {
        id,
        type,
        visible: true,
        sessions: defaultSessions(),
        fillOpacity: 0.08,
        showBorder: true,
        showLabels: true,
        showHighLow: false,
        daysBack: 10,
      };
  }
}
