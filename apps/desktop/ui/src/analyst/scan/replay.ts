// Replaying a signal against the bars after it, and the statistics of a list of outcomes.
/* eslint-disable @typescript-eslint/no-non-null-assertion -- the kernels index columns and lists inside the bounds their loops check */

import type { Series, SetupResults, Signal, TradeOutcome } from "./types";

export const MAX_HOLD_BARS = 200;
export const SMALL_SAMPLE = 20;

/** Entry ± rr × risk. */
export function fixedTarget(signal: Pick<Signal, "direction" | "entry" | "stop">, rr: number): number {
  const risk = Math.abs(signal.entry - signal.stop);
  return signal.direction === "long" ? signal.entry + rr * risk : signal.entry - rr * risk;
}

/**
 * One signal against one target. Each bar's extremes are visited in the order it most likely
 * took them (low first in an up bar); prices are bids, the ask is the bid plus the spread.
 */
export function replaySignal(s: Series, signal: Signal, target: number | null, spread: number): TradeOutcome {
  const risk = Math.abs(signal.entry - signal.stop);
  if (target === null || !(risk > 0)) return { outcome: "no_target", target, fillIndex: null, exitIndex: null, r: 0 };
  const long = signal.direction === "long";
  const missable = long ? target > s.close[signal.index]! : target < s.close[signal.index]!;
  const rOf = (price: number) => (long ? price - signal.entry : signal.entry - price) / risk;
  let fill = -1;
  for (let b = signal.index + 1; b < s.length; b++) {
    const upBar = s.close[b]! >= s.open[b]!;
    for (let step = 0; step < 2; step++) {
      const atLow = upBar ? step === 0 : step === 1;
      const bid = atLow ? s.low[b]! : s.high[b]!;
      const ask = bid + spread;
      const reachesTarget = long ? !atLow && bid >= target : atLow && ask <= target;
      if (fill < 0) {
        const fills = long ? atLow && ask <= signal.entry : !atLow && bid >= signal.entry;
        if (!fills) {
          if (missable && reachesTarget) return { outcome: "missed", target, fillIndex: null, exitIndex: null, r: 0 };
          continue;
        }
        fill = b;
      }
      const stopped = long ? atLow && bid <= signal.stop : !atLow && ask >= signal.stop;
      if (stopped) return { outcome: "loss", target, fillIndex: fill, exitIndex: b, r: -1 };
      if (reachesTarget) return { outcome: "win", target, fillIndex: fill, exitIndex: b, r: rOf(target) };
    }
    if (fill < 0 && b - signal.index >= signal.expiryBars) return { outcome: "expired", target, fillIndex: null, exitIndex: null, r: 0 };
    if (fill >= 0 && b - fill >= MAX_HOLD_BARS) {
      const exit = long ? s.close[b]! : s.close[b]! + spread;
      return { outcome: "timeout", target, fillIndex: fill, exitIndex: b, r: rOf(exit) };
    }
  }
  return { outcome: "open", target, fillIndex: fill >= 0 ? fill : null, exitIndex: null, r: 0 };
}

/** Statistics of outcomes in signal order. */
export function setupResults(outcomes: readonly TradeOutcome[]): SetupResults {
  let trades = 0;
  let wins = 0;
  let losses = 0;
  let timeouts = 0;
  let open = 0;
  let noTarget = 0;
  let totalR = 0;
  let profit = 0;
  let loss = 0;
  let run = 0;
  let maxLosingStreak = 0;
  for (const o of outcomes) {
    if (o.outcome === "no_target") {
      noTarget++;
      continue;
    }
    if (o.fillIndex === null) continue;
    trades++;
    if (o.outcome === "open") {
      open++;
      continue;
    }
    if (o.outcome === "win") wins++;
    else if (o.outcome === "loss") losses++;
    else timeouts++;
    totalR += o.r;
    if (o.r > 0) profit += o.r;
    else loss -= o.r;
    run = o.r < 0 ? run + 1 : 0;
    maxLosingStreak = Math.max(maxLosingStreak, run);
  }
  const finished = wins + losses + timeouts;
  return {
    signals: outcomes.length,
    trades,
    wins,
    losses,
    timeouts,
    open,
    noTarget,
    winRate: finished > 0 ? wins / finished : null,
    avgR: finished > 0 ? totalR / finished : null,
    totalR,
    profitFactor: loss > 0 ? profit / loss : null,
    maxLosingStreak,
    lowSample: finished < SMALL_SAMPLE,
  };
}
