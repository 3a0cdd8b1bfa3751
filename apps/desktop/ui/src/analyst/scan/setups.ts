// The four setups found on the entry series, and the acceptance every signal passes.
/* eslint-disable @typescript-eslint/no-non-null-assertion -- the kernels index columns and lists inside the bounds their loops check */

import { inKillZone } from "./series";
import type { Direction, Series, SetupKind, Signal, StructureEvent, Swing, Zone } from "./types";

export const STOP_BUFFER_ATR = 0.1;
export const MIN_STOP_ATR = 0.25;
export const MAX_STOP_ATR = 4;
export const EXPIRY_BARS: Record<SetupKind, number> = { SMC: 40, ICT: 30, SUPPLY_DEMAND: 80, TRENDLINE: 20 };

/** What the detectors read of the entry series. */
export interface EntryAnalysis {
  bars: Series;
  atr: Float64Array;
  swings: Swing[];
  highs: Swing[];
  lows: Swing[];
  events: StructureEvent[];
  intraday: boolean;
  serverOffsetSec: number;
}

/** A setup occurrence before acceptance. */
export type RawSignal = Omit<Signal, "time" | "nextLevel">;

/** Pull-back entry, stop within 0.25 to 4 ATR, and the nearest unswept opposite swing at least 1R away. */
export function acceptSignal(a: EntryAnalysis, raw: RawSignal): Signal | null {
  const atr = a.atr[raw.index]!;
  const close = a.bars.close[raw.index]!;
  const long = raw.direction === "long";
  if (!(atr > 0)) return null;
  if (long ? !(raw.entry < close) : !(raw.entry > close)) return null;
  let stop = raw.stop;
  if (Math.abs(raw.entry - stop) < MIN_STOP_ATR * atr) stop = long ? raw.entry - MIN_STOP_ATR * atr : raw.entry + MIN_STOP_ATR * atr;
  const risk = Math.abs(raw.entry - stop);
  if (risk > MAX_STOP_ATR * atr) return null;
  let nextLevel: number | null = null;
  for (const sw of long ? a.highs : a.lows) {
    if (sw.confirmedAt > raw.index) break;
    if (!(sw.sweptAt > raw.index)) continue;
    const beyond = long ? sw.price - raw.entry : raw.entry - sw.price;
    if (beyond < risk) continue;
    if (nextLevel === null || (long ? sw.price < nextLevel : sw.price > nextLevel)) nextLevel = sw.price;
  }
  return { ...raw, stop, time: a.bars.time[raw.index]!, nextLevel };
}

/** The first bar with the lowest low (or the highest high) in [from, to]. */
function extremeBar(s: Series, from: number, to: number, lowest: boolean): number {
  let best = from;
  for (let i = from + 1; i <= to; i++) {
    if (lowest ? s.low[i]! < s.low[best]! : s.high[i]! > s.high[best]!) best = i;
  }
  return best;
}

const up = (d: Direction) => (d === "long" ? "up" : "down");

function smc(a: EntryAnalysis): RawSignal[] {
  const s = a.bars;
  const out: RawSignal[] = [];
  for (const e of a.events) {
    const long = e.direction === "long";
    const x = extremeBar(s, e.swing.index, e.index, long);
    let block = x;
    for (let k = x; k >= Math.max(0, x - 5); k--) {
      if (long ? s.close[k]! < s.open[k]! : s.close[k]! > s.open[k]!) {
        block = k;
        break;
      }
    }
    const zone: Zone = { top: s.high[block]!, bottom: s.low[block]!, fromIndex: block };
    const buffer = STOP_BUFFER_ATR * a.atr[e.index]!;
    out.push({
      setup: "SMC",
      direction: e.direction,
      index: e.index,
      entry: long ? zone.top : zone.bottom,
      stop: long ? zone.bottom - buffer : zone.top + buffer,
      zone,
      expiryBars: EXPIRY_BARS.SMC,
      note: `${e.kind === "CHOCH" ? "Change of character" : "Break of structure"} ${up(e.direction)}; entry on the return to the ${long ? "bullish" : "bearish"} order block`,
    });
  }
  return out;
}

/** The first swing of the list whose index is at least `index` (the list is in index order). */
function firstAtOrAfter(list: readonly Swing[], index: number): number {
  let lo = 0;
  let hi = list.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (list[mid]!.index < index) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

const SWEEP_LOOKBACK_BARS = 60;

function ict(a: EntryAnalysis): RawSignal[] {
  const s = a.bars;
  const out: RawSignal[] = [];
  for (const e of a.events) {
    if (a.intraday && !inKillZone(s.time[e.index]!, a.serverOffsetSec)) continue;
    const long = e.direction === "long";
    const x = extremeBar(s, e.swing.index, e.index, long);
    const u = long ? s.low[x]! : s.high[x]!;
    const side = long ? a.lows : a.highs;
    let swept = false;
    for (let k = firstAtOrAfter(side, x - SWEEP_LOOKBACK_BARS); k < side.length; k++) {
      const sw = side[k]!;
      if (sw.index >= x) break;
      if (sw.confirmedAt > x) continue;
      const beyond = long ? u < sw.price : u > sw.price;
      if (beyond && sw.sweptAt > e.swing.index && sw.sweptAt <= x) {
        swept = true;
        break;
      }
    }
    if (!swept) continue;
    const atr = a.atr[e.index]!;
    let best = -1;
    let bestSize = 0;
    for (let g = x + 2; g <= e.index; g++) {
      const size = long ? s.low[g]! - s.high[g - 2]! : s.low[g - 2]! - s.high[g]!;
      if (size >= STOP_BUFFER_ATR * atr && size > bestSize) {
        best = g;
        bestSize = size;
      }
    }
    if (best < 0) continue;
    const zone: Zone = long
      ? { top: s.low[best]!, bottom: s.high[best - 2]!, fromIndex: best - 1 }
      : { top: s.low[best - 2]!, bottom: s.high[best]!, fromIndex: best - 1 };
    out.push({
      setup: "ICT",
      direction: e.direction,
      index: e.index,
      entry: (zone.top + zone.bottom) / 2,
      stop: long ? u - STOP_BUFFER_ATR * atr : u + STOP_BUFFER_ATR * atr,
      zone,
      expiryBars: EXPIRY_BARS.ICT,
      note: `${long ? "Sell-side" : "Buy-side"} liquidity swept, market structure shift ${up(e.direction)}; entry at the fair value gap midpoint`,
    });
  }
  return out;
}

function supplyDemand(a: EntryAnalysis): RawSignal[] {
  const s = a.bars;
  const out: RawSignal[] = [];
  for (let i = 15; i < s.length; i++) {
    const atrBefore = a.atr[i - 1]!;
    if (!(atrBefore > 0)) continue;
    const range = s.high[i]! - s.low[i]!;
    const body = Math.abs(s.close[i]! - s.open[i]!);
    if (range < 1.8 * atrBefore || body < 0.6 * range) continue;
    let first = i;
    while (first > i - 3 && first > 0 && s.high[first - 1]! - s.low[first - 1]! <= 0.6 * atrBefore) first--;
    if (first === i) continue;
    let top = -Infinity;
    let bottom = Infinity;
    for (let k = first; k < i; k++) {
      top = Math.max(top, s.high[k]!);
      bottom = Math.min(bottom, s.low[k]!);
    }
    const height = top - bottom;
    const buffer = STOP_BUFFER_ATR * atrBefore;
    const zone: Zone = { top, bottom, fromIndex: first };
    if (s.close[i]! > s.open[i]!) {
      if (s.close[i]! < top + height) continue;
      out.push({ setup: "SUPPLY_DEMAND", direction: "long", index: i, entry: top, stop: bottom - buffer, zone, expiryBars: EXPIRY_BARS.SUPPLY_DEMAND, note: "Fresh demand zone after an explosive move up; entry on the first return" });
    } else {
      if (s.close[i]! > bottom - height) continue;
      out.push({ setup: "SUPPLY_DEMAND", direction: "short", index: i, entry: bottom, stop: top + buffer, zone, expiryBars: EXPIRY_BARS.SUPPLY_DEMAND, note: "Fresh supply zone after an explosive move down; entry on the first return" });
    }
  }
  return out;
}

const TRENDLINE_MIN_SPAN = 5;
const TRENDLINE_REACH_BARS = 150;

function trendline(a: EntryAnalysis): RawSignal[] {
  const s = a.bars;
  const out: RawSignal[] = [];
  const lines = (list: readonly Swing[], support: boolean) => {
    for (let k = 1; k < list.length; k++) {
      const p = list[k - 1]!;
      const q = list[k]!;
      if (q.index - p.index < TRENDLINE_MIN_SPAN) continue;
      if (support ? !(q.price > p.price) : !(q.price < p.price)) continue;
      const slope = (q.price - p.price) / (q.index - p.index);
      const value = (i: number) => p.price + slope * (i - p.index);
      const nextConfirm = k + 1 < list.length ? list[k + 1]!.confirmedAt - 1 : Infinity;
      const last = Math.min(s.length - 1, nextConfirm, q.confirmedAt + TRENDLINE_REACH_BARS);
      for (let i = q.confirmedAt; i <= last; i++) {
        const line = value(i);
        const buffer = STOP_BUFFER_ATR * a.atr[i]!;
        const broken = support ? s.close[i]! < line - buffer : s.close[i]! > line + buffer;
        if (!broken) continue;
        const x = extremeBar(s, q.index, i, !support);
        out.push({
          setup: "TRENDLINE",
          direction: support ? "short" : "long",
          index: i,
          entry: line,
          stop: support ? s.high[x]! + buffer : s.low[x]! - buffer,
          zone: { top: line, bottom: line, fromIndex: p.index },
          expiryBars: EXPIRY_BARS.TRENDLINE,
          note: `${support ? "Rising support" : "Falling resistance"} trendline broken; entry on the retest of the line`,
        });
        break;
      }
    }
  };
  lines(a.lows, true);
  lines(a.highs, false);
  return out.sort((x, y) => x.index - y.index);
}

const DETECTORS: Record<SetupKind, (a: EntryAnalysis) => RawSignal[]> = {
  SMC: smc,
  ICT: ict,
  SUPPLY_DEMAND: supplyDemand,
  TRENDLINE: trendline,
};

/**
 * A setup's accepted signals in bar order, each occurrence (direction, zone start, entry) once,
 * without those against the higher timeframe's trend.
 */
export function detectSignals(a: EntryAnalysis, kind: SetupKind, htfTrend: Int8Array): Signal[] {
  const seen = new Set<string>();
  const out: Signal[] = [];
  for (const raw of DETECTORS[kind](a)) {
    const signal = acceptSignal(a, raw);
    if (signal === null) continue;
    const key = `${signal.direction}:${signal.zone.fromIndex}:${signal.entry}`;
    if (seen.has(key)) continue;
    seen.add(key);
    const t = htfTrend[signal.index]!;
    if ((signal.direction === "short" && t === 1) || (signal.direction === "long" && t === -1)) continue;
    out.push(signal);
  }
  return out;
}
