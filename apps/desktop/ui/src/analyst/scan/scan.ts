// The scan of one request: every requested setup found, replayed and summed up on the entry
// series, then the waiting candidates and the key levels around the last price.
/* eslint-disable @typescript-eslint/no-non-null-assertion -- the kernels index columns and lists inside the bounds their loops check */

import { averageTrueRange, findSwings, higherTrendFilter, isIntraday, marketStructure, trendWord, unpackSeries } from "./series";
import { detectSignals, type EntryAnalysis } from "./setups";
import { fixedTarget, replaySignal, setupResults } from "./replay";
import type { Candidate, KeyLevel, PeriodResults, ReplayedSignal, ScanInput, ScanResult, Series, SetupKind, SetupReport, Swing } from "./types";

export const MIN_SCAN_BARS = 50;
export const NOT_ENOUGH_BARS = "Not enough bars to analyse: load more chart history.";
const DAY = 86_400;
const CANDIDATES_PER_SETUP = 3;
const LEVELS_PER_SIDE = 3;
const LEVEL_MERGE_ATR = 0.15;
const RECENT_KEPT = 10;


interface SeriesAnalysis {
  bars: Series;
  swings: Swing[];
  trend: Int8Array;
}

function analyse(bars: Series): SeriesAnalysis {
  const swings = findSwings(bars);
  return { bars, swings, trend: marketStructure(bars, swings).trend };
}

function period(bars: Series, replayed: readonly ReplayedSignal[], spanDays: number): PeriodResults {
  const from = bars.time[bars.length - 1]! - spanDays * DAY;
  const inside = replayed.filter((r) => r.signal.time >= from);
  return {
    from,
    complete: bars.time[0]! <= from,
    fixed: setupResults(inside.map((r) => r.fixed)),
    level: setupResults(inside.map((r) => r.level)),
  };
}

/** Runs the scan; throws with the text for the trader when there is too little to scan. */
export function scanSetups(input: ScanInput): ScanResult {
  const entry = unpackSeries(input.entry);
  if (entry.length < MIN_SCAN_BARS) throw new Error(NOT_ENOUGH_BARS);
  const htf = analyse(unpackSeries(input.htf));
  const bias = analyse(unpackSeries(input.bias));
  const atr = averageTrueRange(entry);
  const swings = findSwings(entry);
  const structure = marketStructure(entry, swings);
  const analysis: EntryAnalysis = {
    bars: entry,
    atr,
    swings,
    highs: swings.filter((s) => s.kind === "high"),
    lows: swings.filter((s) => s.kind === "low"),
    events: structure.events,
    intraday: isIntraday(entry),
    serverOffsetSec: input.serverOffsetSec,
  };
  const filter = higherTrendFilter(entry, htf.bars, htf.trend);
  const spread = Math.max(0, input.spread);
  const reports: SetupReport[] = input.setups.map((kind) => {
    const replayed = detectSignals(analysis, kind, filter).map((signal) => ({
      signal,
      fixed: replaySignal(entry, signal, fixedTarget(signal, input.rr), spread),
      level: replaySignal(entry, signal, signal.nextLevel, spread),
    }));
    return {
      setup: kind,
      month: period(entry, replayed, 30),
      year: period(entry, replayed, 365),
      active: replayed.filter((r) => r.fixed.outcome === "open" && r.fixed.fillIndex === null).map((r) => r.signal),
      recent: replayed.filter((r) => r.fixed.exitIndex !== null).slice(-RECENT_KEPT).reverse(),
    };
  });
  return buildScanResult(input.rr, { bars: entry, swings, trend: structure.trend }, atr, htf, bias, reports);
}

function rankSetups(reports: readonly SetupReport[]): SetupKind[] {
  const avg = (r: SetupReport) => r.year.fixed.avgR;
  return [...reports]
    .sort((a, b) => {
      if (a.year.fixed.lowSample !== b.year.fixed.lowSample) return a.year.fixed.lowSample ? 1 : -1;
      const x = avg(a);
      const y = avg(b);
      if (x === null || y === null) return x === null ? (y === null ? 0 : 1) : -1;
      return y - x;
    })
    .map((r) => r.setup);
}

interface RawLevel {
  price: number;
  label: string;
}

function swingLevels(name: string, a: SeriesAnalysis, price: number): RawLevel[] {
  const last = a.bars.length - 1;
  if (a.bars.length < 10) return [];
  const live = a.swings.filter((s) => s.confirmedAt <= last && s.sweptAt > last);
  const above = live.filter((s) => s.kind === "high" && s.price > price).sort((x, y) => x.price - y.price);
  const below = live.filter((s) => s.kind === "low" && s.price < price).sort((x, y) => y.price - x.price);
  return [
    ...above.slice(0, LEVELS_PER_SIDE).map((s) => ({ price: s.price, label: `${name} swing high` })),
    ...below.slice(0, LEVELS_PER_SIDE).map((s) => ({ price: s.price, label: `${name} swing low` })),
  ];
}

/** The high and low of the last period before the last bar's that has bars (broker days and weeks from Monday). */
function previousPeriod(bars: Series, periodOf: (time: number) => number, name: string): RawLevel[] {
  const n = bars.length;
  const current = periodOf(bars.time[n - 1]!);
  let i = n - 1;
  while (i >= 0 && periodOf(bars.time[i]!) === current) i--;
  if (i < 0) return [];
  const wanted = periodOf(bars.time[i]!);
  let high = -Infinity;
  let low = Infinity;
  for (; i >= 0 && periodOf(bars.time[i]!) === wanted; i--) {
    high = Math.max(high, bars.high[i]!);
    low = Math.min(low, bars.low[i]!);
  }
  return [
    { price: high, label: `Previous ${name} high` },
    { price: low, label: `Previous ${name} low` },
  ];
}

/** Levels from the highest down, each within 0.15 ATR of a kept one merged into it. */
export function mergeLevels(raw: readonly RawLevel[], atr: number): KeyLevel[] {
  const kept: { price: number; labels: string[] }[] = [];
  for (const level of [...raw].sort((a, b) => b.price - a.price)) {
    const into = kept.find((k) => Math.abs(k.price - level.price) <= LEVEL_MERGE_ATR * atr);
    if (into === undefined) kept.push({ price: level.price, labels: [level.label] });
    else if (!into.labels.includes(level.label)) into.labels.push(level.label);
  }
  return kept.map((k, i) => ({ id: `L${i + 1}`, price: k.price, label: k.labels.join(" · ") }));
}

/** Candidates, ranking, key levels and context from the setup reports. */
export function buildScanResult(
  rr: number,
  entry: SeriesAnalysis,
  atrs: Float64Array,
  htf: SeriesAnalysis,
  bias: SeriesAnalysis,
  reports: SetupReport[],
): ScanResult {
  const bars = entry.bars;
  const last = bars.length - 1;
  const price = bars.close[last]!;
  const atr = atrs[last]!;
  const candidates: Candidate[] = reports
    .flatMap((r) => r.active.slice(-CANDIDATES_PER_SETUP))
    .map((signal) => {
      const risk = Math.abs(signal.entry - signal.stop);
      return {
        id: "",
        signal,
        ageBars: last - signal.index,
        distanceAtr: atr > 0 ? Math.abs(price - signal.entry) / atr : 0,
        riskAtr: atr > 0 ? risk / atr : 0,
        fixedTarget: fixedTarget(signal, rr),
        zoneFromTime: bars.time[signal.zone.fromIndex]!,
      };
    })
    .sort((a, b) => a.distanceAtr - b.distanceAtr)
    .map((c, i) => ({ ...c, id: `C${i + 1}` }));
  const levels = mergeLevels(
    [
      ...swingLevels("Bias", bias, price),
      ...swingLevels("HTF", htf, price),
      ...swingLevels("Entry", entry, price),
      ...previousPeriod(bars, (t) => Math.floor(t / DAY), "day"),
      ...previousPeriod(bars, (t) => Math.floor((t / DAY + 3) / 7), "week"),
    ],
    atr,
  );
  return {
    report: { rr, bars: { count: bars.length, from: bars.time[0]!, to: bars.time[last]! }, setups: reports },
    ranked: rankSetups(reports),
    candidates,
    levels,
    context: {
      price,
      atr,
      lastTime: bars.time[last]!,
      trend: { entry: trendWord(entry.trend), htf: trendWord(htf.trend), bias: trendWord(bias.trend) },
    },
  };
}
