// An indicator series that a tick updates in constant time: the newest bar is recomputed
// from the calculation state after the bar before it. Only the last two states are kept,
// since only the newest bar ever changes; every bar keeps its time and value.

import { sourceValue, type PriceBar } from "./catalog";

/** One step of a calculation: the state after a source value, and the bar's value (null: none). */
export interface Calculation<S> {
  initial(): S;
  step(state: S, x: number): { state: S; value: number | null };
}

/** A point of the series as the chart takes it: no `value` where the bar has none. */
export interface SeriesPoint {
  time: number;
  value?: number;
}

export class IncrementalSeries<S> {
  private readonly times: number[] = [];
  private readonly values: (number | null)[] = [];
  /** The state after the bar before the newest (the empty state with one bar or none). */
  private beforeNewest: S;
  /** The state after the newest bar. */
  private afterNewest: S;

  constructor(
    private readonly calc: Calculation<S>,
    private readonly source: string,
  ) {
    this.beforeNewest = calc.initial();
    this.afterNewest = this.beforeNewest;
  }

  get length(): number {
    return this.times.length;
  }

  /** Recomputes every bar from an empty state. */
  reset(bars: readonly PriceBar[]): void {
    this.times.length = 0;
    this.values.length = 0;
    this.beforeNewest = this.calc.initial();
    this.afterNewest = this.beforeNewest;
    for (const bar of bars) this.append(bar);
  }

  /** The newest bar, new or updated; a bar older than the newest is ignored. */
  live(bar: PriceBar): void {
    const n = this.times.length;
    const newest = n === 0 ? undefined : (this.times[n - 1] as number);
    if (newest !== undefined && bar.time < newest) return;
    if (newest !== undefined && bar.time === newest) {
      const { state, value } = this.calc.step(this.beforeNewest, sourceValue(bar, this.source));
      this.afterNewest = state;
      this.values[n - 1] = value;
      return;
    }
    this.append(bar);
  }

  private append(bar: PriceBar): void {
    const { state, value } = this.calc.step(this.afterNewest, sourceValue(bar, this.source));
    this.beforeNewest = this.afterNewest;
    this.afterNewest = state;
    this.times.push(bar.time);
    this.values.push(value);
  }

  /** The value at a bar index, or null where the bar has none or the index is outside. */
  valueAt(index: number): number | null {
    return this.values[index] ?? null;
  }

  /** The newest bar's point. */
  lastPoint(): SeriesPoint | null {
    const n = this.times.length;
    return n === 0 ? null : this.pointAt(n - 1);
  }

  data(): SeriesPoint[] {
    const out = new Array<SeriesPoint>(this.times.length);
    for (let i = 0; i < this.times.length; i++) out[i] = this.pointAt(i);
    return out;
  }

  /** The point of bar `i` (0 the oldest held), null outside the held bars. */
  point(i: number): SeriesPoint | null {
    return i >= 0 && i < this.times.length ? this.pointAt(i) : null;
  }

  private pointAt(i: number): SeriesPoint {
    const time = this.times[i] as number;
    const value = this.values[i] ?? null;
    return value === null ? { time } : { time, value };
  }
}
