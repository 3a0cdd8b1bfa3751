// Small bar fixtures for the scan's tests and benchmark.

import { packBars } from "./series";
import type { Series } from "./types";

export interface TestBar {
  time: number;
  open: number;
  high: number;
  low: number;
  close: number;
}

/** Bars from [open, high, low, close] rows, `step` seconds apart from `start`. */
export function barsOf(rows: readonly (readonly [number, number, number, number])[], step = 900, start = 1_700_000_100): TestBar[] {
  return rows.map(([open, high, low, close], i) => ({ time: start + i * step, open, high, low, close }));
}

/** Bars as columns. */
export function seriesOf(bars: readonly TestBar[]): Series {
  const col = (f: (b: TestBar) => number) => Float64Array.from(bars, f);
  return { length: bars.length, time: col((b) => b.time), open: col((b) => b.open), high: col((b) => b.high), low: col((b) => b.low), close: col((b) => b.close) };
}

/** Bars of a given list of highs (low = high − 1, open and close inside). */
export function barsFromHighs(highs: readonly number[]): TestBar[] {
  return barsOf(highs.map((h) => [h - 0.5, h, h - 1, h - 0.5] as const));
}

/** A seeded random walk with trends, sweeps and explosive moves: a market the four setups find things in. */
export function randomWalk(count: number, step: number, seed = 7, start = 1_690_000_000): TestBar[] {
  let state = seed >>> 0;
  const random = () => {
    state = (state * 1_664_525 + 1_013_904_223) >>> 0;
    return state / 2 ** 32;
  };
  const out: TestBar[] = [];
  let price = 2000;
  let drift = 0;
  for (let i = 0; i < count; i++) {
    if (i % 150 === 0) drift = (random() - 0.5) * 0.6;
    const burst = random() < 0.03 ? (random() - 0.5) * 30 : 0;
    const open = price;
    const close = open + drift + (random() - 0.5) * 4 + burst;
    const high = Math.max(open, close) + random() * 2;
    const low = Math.min(open, close) - random() * 2;
    out.push({ time: start + i * step, open, high, low, close });
    price = close;
  }
  return out;
}

export { packBars };
