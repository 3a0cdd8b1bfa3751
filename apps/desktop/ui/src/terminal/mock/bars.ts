// Deterministic bars of the simulated broker: a slow trend made of sines with a
// hashed noise on top, the same for a given symbol, timeframe and time.

import { roundTo } from "../numbers";
import { TIMEFRAME_SECONDS, type OhlcvBar, type Timeframe } from "../protocol";

export const SIM_BARS_MAX = 5000;
/** 2018-01-01 00:00 UTC: no bar is generated before it. */
export const SIM_BARS_EARLIEST = 1514764800;

const DAY = 86400;

/** Start of the bar that holds time t (seconds). */
export function barStart(t: number, timeframe: Timeframe): number {
  if (timeframe === "MN1") {
    const d = new Date(t * 1000);
    return Date.UTC(d.getUTCFullYear(), d.getUTCMonth(), 1) / 1000;
  }
  if (timeframe === "W1") {
    const day = Math.floor(t / DAY);
    const sinceSunday = (((day + 4) % 7) + 7) % 7; // 1970-01-01 was a Thursday
    return (day - sinceSunday) * DAY;
  }
  const len = TIMEFRAME_SECONDS[timeframe];
  return Math.floor(t / len) * len;
}

function previousBarStart(start: number, timeframe: Timeframe): number {
  if (timeframe === "MN1") {
    const d = new Date(start * 1000);
    return Date.UTC(d.getUTCFullYear(), d.getUTCMonth() - 1, 1) / 1000;
  }
  return start - (timeframe === "W1" ? 7 * DAY : TIMEFRAME_SECONDS[timeframe]);
}

function nextBarStart(start: number, timeframe: Timeframe): number {
  if (timeframe === "MN1") {
    const d = new Date(start * 1000);
    return Date.UTC(d.getUTCFullYear(), d.getUTCMonth() + 1, 1) / 1000;
  }
  return start + (timeframe === "W1" ? 7 * DAY : TIMEFRAME_SECONDS[timeframe]);
}

function wave(days: number): number {
  return 0.08 * Math.sin(days / 97) + 0.03 * Math.sin(days / 13) + 0.004 * Math.sin(3.1 * days);
}

export function noise(x: number): number {
  const v = Math.sin(12.9898 * x) * 43758.5453;
  return v - Math.floor(v) - 0.5;
}

export interface SimBarsRequest {
  basePrice: number;
  timeframe: Timeframe;
  count: number;
  before?: number;
  nowSec: number;
}

/** Up to min(count, 5000) bars, oldest first. */
export function simBars(req: SimBarsRequest): OhlcvBar[] {
  const count = Math.max(0, Math.min(Math.trunc(req.count), SIM_BARS_MAX));
  const P = req.basePrice;
  const decimals = P > 100 ? 2 : 5;
  // The trend is anchored at the current bar so that the newest prices meet the quotes,
  // and every page of one session shares that anchor.
  const anchor = barStart(req.nowSec, req.timeframe);
  const trend = (t: number) => P * (1 + wave(t / DAY) - wave(anchor / DAY));
  let x = barStart(req.before === undefined ? req.nowSec : req.before - 1, req.timeframe);
  const bars: OhlcvBar[] = [];
  while (bars.length < count && x >= SIM_BARS_EARLIEST) {
    const y = nextBarStart(x, req.timeframe);
    const range = Math.abs(trend(y) - trend(x)) + 0.0008 * P;
    const open = trend(x) + 0.3 * noise(x) * range;
    const close = trend(y) + 0.3 * noise(y) * range;
    const high = Math.max(open, close) + Math.abs(noise(x + 7)) * range;
    const low = Math.min(open, close) - Math.abs(noise(x + 13)) * range;
    bars.push({
      time: x,
      open: roundTo(open, decimals),
      high: roundTo(high, decimals),
      low: roundTo(low, decimals),
      close: roundTo(close, decimals),
      volume: Math.floor(120 + (noise(x + 3) + 0.5) * 500),
    });
    x = previousBarStart(x, req.timeframe);
  }
  return bars.reverse();
}
