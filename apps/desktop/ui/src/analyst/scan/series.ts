// Per-series building blocks of the scan: unpacking, average true range, swings with their
// sweeps, market structure, the higher-timeframe filter and the kill-zone clock. Each runs in
// one pass (the sweeps with a stack) so that 30,000 bars stay cheap.
/* eslint-disable @typescript-eslint/no-non-null-assertion -- the kernels index columns and lists inside the bounds their loops check */

import type { Series, StructureEvent, Swing, TrendWord } from "./types";

export const SWING_WIDTH = 3;
export const ATR_LENGTH = 14;

/** Five numbers a bar (time, open, high, low, close) into columns; a trailing partial bar is ignored. */
export function unpackSeries(packed: Float64Array): Series {
  const length = Math.floor(packed.length / 5);
  const time = new Float64Array(length);
  const open = new Float64Array(length);
  const high = new Float64Array(length);
  const low = new Float64Array(length);
  const close = new Float64Array(length);
  for (let i = 0; i < length; i++) {
    const o = i * 5;
    time[i] = packed[o] ?? 0;
    open[i] = packed[o + 1] ?? 0;
    high[i] = packed[o + 2] ?? 0;
    low[i] = packed[o + 3] ?? 0;
    close[i] = packed[o + 4] ?? 0;
  }
  return { length, time, open, high, low, close };
}

/** Bars as the scan input carries them. */
export function packBars(bars: readonly { time: number; open: number; high: number; low: number; close: number }[]): Float64Array {
  const out = new Float64Array(bars.length * 5);
  bars.forEach((b, i) => {
    out.set([b.time, b.open, b.high, b.low, b.close], i * 5);
  });
  return out;
}

/** Running mean of the true range for the first 14 bars, then Wilder's smoothing. */
export function averageTrueRange(s: Series): Float64Array {
  const atr = new Float64Array(s.length);
  let sum = 0;
  for (let i = 0; i < s.length; i++) {
    const range = s.high[i]! - s.low[i]!;
    const tr = i === 0 ? range : Math.max(range, Math.abs(s.high[i]! - s.close[i - 1]!), Math.abs(s.low[i]! - s.close[i - 1]!));
    if (i < ATR_LENGTH) {
      sum += tr;
      atr[i] = sum / (i + 1);
    } else {
      atr[i] = (atr[i - 1]! * (ATR_LENGTH - 1) + tr) / ATR_LENGTH;
    }
  }
  return atr;
}

/** For each bar, the index of the next bar strictly beyond it (above for highs, below for lows), or Infinity. */
function nextBeyond(values: Float64Array, above: boolean): Float64Array {
  const out = new Float64Array(values.length).fill(Infinity);
  const stack = new Int32Array(values.length);
  let top = 0;
  for (let j = 0; j < values.length; j++) {
    const v = values[j]!;
    while (top > 0) {
      const i = stack[top - 1]!;
      if (above ? v > values[i]! : v < values[i]!) {
        out[i] = j;
        top--;
      } else break;
    }
    stack[top++] = j;
  }
  return out;
}

/**
 * Swing highs and lows with three bars each side, in index order (a bar that is both gives its
 * high first). An equal high before a bar prevents its swing; an equal one after does not.
 */
export function findSwings(s: Series): Swing[] {
  const swings: Swing[] = [];
  const highSweep = nextBeyond(s.high, true);
  const lowSweep = nextBeyond(s.low, false);
  for (let i = SWING_WIDTH; i + SWING_WIDTH < s.length; i++) {
    const h = s.high[i]!;
    const l = s.low[i]!;
    let isHigh = true;
    let isLow = true;
    for (let k = 1; k <= SWING_WIDTH && (isHigh || isLow); k++) {
      if (!(s.high[i - k]! < h) || s.high[i + k]! > h) isHigh = false;
      if (!(s.low[i - k]! > l) || s.low[i + k]! < l) isLow = false;
    }
    if (isHigh) swings.push({ kind: "high", index: i, price: h, confirmedAt: i + SWING_WIDTH, sweptAt: highSweep[i]! });
    if (isLow) swings.push({ kind: "low", index: i, price: l, confirmedAt: i + SWING_WIDTH, sweptAt: lowSweep[i]! });
  }
  return swings;
}

export interface Structure {
  trend: Int8Array;
  events: StructureEvent[];
}

/** Breaks of the last confirmed swing by a close: the first break is a BOS, one against the trend a CHOCH. */
export function marketStructure(s: Series, swings: readonly Swing[]): Structure {
  // Swings come in index order and are confirmed a fixed width later, so that order is also
  // the order of confirmation.
  const trend = new Int8Array(s.length);
  const events: StructureEvent[] = [];
  let next = 0;
  let hi: Swing | null = null;
  let lo: Swing | null = null;
  let state = 0;
  for (let b = 0; b < s.length; b++) {
    while (next < swings.length && swings[next]!.confirmedAt <= b) {
      const sw = swings[next++]!;
      if (sw.kind === "high") hi = sw;
      else lo = sw;
    }
    const c = s.close[b]!;
    if (hi !== null && c > hi.price) {
      events.push({ index: b, kind: state === -1 ? "CHOCH" : "BOS", direction: "long", swing: hi });
      state = 1;
      hi = null;
    } else if (lo !== null && c < lo.price) {
      events.push({ index: b, kind: state === 1 ? "CHOCH" : "BOS", direction: "short", swing: lo });
      state = -1;
      lo = null;
    }
    trend[b] = state;
  }
  return { trend, events };
}

export function trendWord(trend: Int8Array): TrendWord {
  if (trend.length < 10) return "unclear";
  const last = trend[trend.length - 1];
  return last === 1 ? "up" : last === -1 ? "down" : "unclear";
}

/**
 * Each entry bar's higher-timeframe trend: that of the last higher bar that had closed before it,
 * known once the bar after it has opened. All 0 with 10 or fewer higher bars.
 */
export function higherTrendFilter(entry: Series, htf: Series, htfTrend: Int8Array): Int8Array {
  const out = new Int8Array(entry.length);
  if (htf.length <= 10) return out;
  let k = -1; // the last higher bar opened at or before the entry bar
  for (let i = 0; i < entry.length; i++) {
    const t = entry.time[i]!;
    while (k + 1 < htf.length && htf.time[k + 1]! <= t) k++;
    out[i] = k >= 1 ? htfTrend[k - 1]! : 0;
  }
  return out;
}

const INTRADAY_SPACING_SEC = 4 * 3600;

/** Median spacing of the last 200 bars (at most) under four hours. */
export function isIntraday(s: Series): boolean {
  if (s.length < 3) return false;
  const from = Math.max(0, s.length - 200);
  const gaps: number[] = [];
  for (let i = from + 1; i < s.length; i++) gaps.push(s.time[i]! - s.time[i - 1]!);
  gaps.sort((a, b) => a - b);
  const mid = gaps.length >> 1;
  const median = gaps.length % 2 === 1 ? gaps[mid]! : (gaps[mid - 1]! + gaps[mid]!) / 2;
  return median < INTRADAY_SPACING_SEC;
}

const DAY = 86_400;

/** 00:00 UTC of the n-th Sunday (1-based) of a month, in seconds. */
function nthSunday(year: number, month: number, n: number): number {
  const first = Date.UTC(year, month, 1) / 1000;
  const weekday = new Date(first * 1000).getUTCDay();
  return first + (((7 - weekday) % 7) + (n - 1) * 7) * DAY;
}

/** New York's offset from UTC in hours: −4 from the second Sunday of March 07:00 UTC to the first Sunday of November 06:00 UTC. */
export function newYorkOffsetHours(utcSec: number): number {
  const year = new Date(utcSec * 1000).getUTCFullYear();
  const start = nthSunday(year, 2, 2) + 7 * 3600;
  const end = nthSunday(year, 10, 1) + 6 * 3600;
  return utcSec >= start && utcSec < end ? -4 : -5;
}

const KILL_ZONE_HOURS = new Set([2, 3, 4, 7, 8, 9]);

/** The London and New York morning sessions in New York time, from a broker bar time. */
export function inKillZone(brokerTime: number, serverOffsetSec: number): boolean {
  const utc = brokerTime - serverOffsetSec;
  const ny = utc + newYorkOffsetHours(utc) * 3600;
  const hour = Math.floor((((ny % DAY) + DAY) % DAY) / 3600);
  return KILL_ZONE_HOURS.has(hour);
}
