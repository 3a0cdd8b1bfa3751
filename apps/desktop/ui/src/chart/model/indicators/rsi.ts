// Relative strength index with Wilder's smoothing, seeded by the plain average of the
// first n gains and losses.

import type { Calculation } from "./series";

export interface RsiState {
  prev: number | null;
  count: number;
  sumGain: number;
  sumLoss: number;
  avgGain: number | null;
  avgLoss: number;
}

function rsiValue(s: RsiState): number | null {
  if (s.avgGain === null) return null;
  if (s.avgLoss === 0) return 100;
  if (s.avgGain === 0) return 0;
  return 100 - 100 / (1 + s.avgGain / s.avgLoss);
}

export function rsiCalculation(length: number): Calculation<RsiState> {
  const n = Math.max(1, Math.floor(length));
  return {
    initial: () => ({ prev: null, count: 0, sumGain: 0, sumLoss: 0, avgGain: null, avgLoss: 0 }),
    step(state, x) {
      if (!Number.isFinite(x)) return { state, value: rsiValue(state) };
      // Plain literals rather than spreads: this runs once per bar over whole histories.
      if (state.prev === null) {
        return { state: { prev: x, count: 0, sumGain: 0, sumLoss: 0, avgGain: null, avgLoss: 0 }, value: null };
      }
      const change = x - state.prev;
      const gain = change > 0 ? change : 0;
      const loss = change < 0 ? -change : 0;
      let next: RsiState;
      if (state.avgGain !== null) {
        next = {
          prev: x,
          count: state.count,
          sumGain: state.sumGain,
          sumLoss: state.sumLoss,
          avgGain: (state.avgGain * (n - 1) + gain) / n,
          avgLoss: (state.avgLoss * (n - 1) + loss) / n,
        };
      } else {
        const count = state.count + 1;
        const sumGain = state.sumGain + gain;
        const sumLoss = state.sumLoss + loss;
        next =
          count === n
            ? { prev: x, count, sumGain, sumLoss, avgGain: sumGain / n, avgLoss: sumLoss / n }
            : { prev: x, count, sumGain, sumLoss, avgGain: null, avgLoss: 0 };
      }
      return { state: next, value: rsiValue(next) };
    },
  };
}
