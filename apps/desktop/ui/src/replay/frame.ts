// What the replay shows at a moment: the bars closed by then and the bar still forming, built
// from the minutes under it. Pure functions over ascending bar lists.

import type { OhlcvBar } from "../terminal/protocol";

export const M1_STEP = 60;

/** The last bar that opens at or before t, or -1. */
export function indexAt(bars: readonly OhlcvBar[], t: number): number {
  let lo = 0;
  let hi = bars.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if ((bars[mid] as OhlcvBar).time <= t) lo = mid + 1;
    else hi = mid;
  }
  return lo - 1;
}

/** The first bar that opens at or after t (bars.length when none). */
export function firstFrom(bars: readonly OhlcvBar[], t: number): number {
  let lo = 0;
  let hi = bars.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if ((bars[mid] as OhlcvBar).time < t) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/** A bar ends a step after its open, or where the next one opens if that is earlier. */
export function barEnd(bars: readonly OhlcvBar[], i: number, step: number): number {
  const open = (bars[i] as OhlcvBar).time + step;
  const next = bars[i + 1];
  return next !== undefined && next.time < open ? next.time : open;
}

export interface Frame {
  closedCount: number;
  forming: OhlcvBar | null;
}

export interface FrameSource {
  bars: readonly OhlcvBar[];
  step: number;
  m1: readonly OhlcvBar[];
  /** Time of the first minute held; +Infinity without minutes. */
  m1From: number;
}

export function frameAt(src: FrameSource, t: number): Frame {
  const { bars, step, m1 } = src;
  const i = indexAt(bars, t);
  if (i < 0) return { closedCount: 0, forming: null };
  const bar = bars[i] as OhlcvBar;
  const end = barEnd(bars, i, step);
  if (end <= t) return { closedCount: i + 1, forming: null };
  if (bar.time < src.m1From || bar.time === t) return { closedCount: i, forming: null };
  const limit = Math.min(t, end);
  let k = firstFrom(m1, bar.time);
  let m = m1[k];
  if (m === undefined || m.time >= limit) return { closedCount: i, forming: null };
  let high = bar.open;
  let low = bar.open;
  let close = bar.open;
  let volume = 0;
  while (m !== undefined && m.time < limit) {
    if (m.high > high) high = m.high;
    if (m.low < low) low = m.low;
    close = m.close;
    volume += m.volume;
    m = m1[++k];
  }
  // The minutes never take the bar past what the broker's own bar reached.
  high = Math.min(high, bar.high);
  low = Math.max(low, bar.low);
  close = Math.min(bar.high, Math.max(bar.low, close));
  return { closedCount: i, forming: { time: bar.time, open: bar.open, high, low, close, volume } };
}

export function visibleBars(bars: readonly OhlcvBar[], frame: Frame): OhlcvBar[] {
  const out = bars.slice(0, frame.closedCount);
  if (frame.forming !== null) out.push(frame.forming);
  return out;
}

/**
 * The cursor after moving `advance` seconds from `cursor` while playing: inside the current
 * bar unchanged; past its end into the next bar, skipping the gap between them, never past
 * that bar's end. Null when there is no bar ahead.
 */
export function advanceCursor(bars: readonly OhlcvBar[], step: number, cursor: number, advance: number): number | null {
  const i = indexAt(bars, cursor);
  const target = cursor + advance;
  if (i < 0) {
    const first = bars[0];
    return first === undefined ? null : Math.min(first.time + advance, barEnd(bars, 0, step));
  }
  const end = barEnd(bars, i, step);
  if (target <= end) return target;
  const next = bars[i + 1];
  if (next === undefined) return end > cursor ? end : null;
  return Math.min(next.time + (target - Math.max(end, cursor)), barEnd(bars, i + 1, step));
}

/** The next cursor of a step: the end of the bar at the cursor, else the end of the one after. */
export function stepCursor(bars: readonly OhlcvBar[], step: number, cursor: number): number | null {
  const i = indexAt(bars, cursor);
  if (i >= 0) {
    const end = barEnd(bars, i, step);
    if (end > cursor) return end;
  }
  return i + 1 < bars.length ? barEnd(bars, i + 1, step) : null;
}
