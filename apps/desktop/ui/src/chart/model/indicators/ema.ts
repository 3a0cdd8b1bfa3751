// Exponential moving average, seeded by the simple average of its first n values.

import type { Calculation } from "./series";

export interface EmaState {
  count: number;
  sum: number;
  ema: number | null;
}

export function emaCalculation(length: number): Calculation<EmaState> {
  const n = Math.max(1, Math.floor(length));
  const alpha = 2 / (n + 1);
  return {
    initial: () => ({ count: 0, sum: 0, ema: null }),
    step(state, x) {
      // A bar without a usable price keeps the average where it was.
      if (!Number.isFinite(x)) return { state, value: state.ema };
      if (state.ema !== null) {
        const ema = alpha * x + (1 - alpha) * state.ema;
        return { state: { count: state.count, sum: state.sum, ema }, value: ema };
      }
      const count = state.count + 1;
      const sum = state.sum + x;
      const ema = count === n ? sum / n : null;
      return { state: { count, sum, ema }, value: ema };
    },
  };
}
