// Where a pointer position lies in chart space (a bar time, a logical index and a price),
// and where the magnet pulls it. The chart view adapts the charting library's conversions;
// tests give a plain linear scale.
import { roundTo } from "../../terminal/numbers";
import type { OhlcvBar } from "../../terminal/protocol";
import type { AnchorPoint } from "../model/drawing";
import { logicalToTime, timeToLogical, timeToX, type TimeCoordinates } from "../model/geometry";

/** The chart's conversions and its data, as one gesture sees them. */
export interface ChartSpace extends TimeCoordinates {
  bars: readonly OhlcvBar[];
  stepSec: number;
  digits: number;
  /** Width of the first pane's plot. */
  paneWidth: number;
  /** Point size of the symbol (10^-digits when unknown). */
  pointSize: number;
  coordinateToLogical(x: number): number | null;
  coordinateToPrice(y: number): number | null;
  priceToCoordinate(price: number): number | null;
}

export interface ChartPoint extends AnchorPoint {
  logical: number;
}

export const MAGNET_PX = 18;

/** The chart point under (x, y), without magnet; null when either conversion fails. */
export function pointAt(space: ChartSpace, x: number, y: number): ChartPoint | null {
  const logical = space.coordinateToLogical(x);
  const raw = space.coordinateToPrice(y);
  if (logical === null || raw === null || !Number.isFinite(logical) || !Number.isFinite(raw)) return null;
  const price = roundTo(raw, space.digits);
  const nearest = Math.round(logical);
  const bar = space.bars[nearest];
  if (bar !== undefined && nearest >= 0) return { time: bar.time, price, logical };
  const time = logicalToTime(space.bars, space.stepSec, logical);
  return time === null ? null : { time, price, logical };
}

/**
 * The point pulled to the nearest open, high, low or close of the bar under the pointer
 * within 18 pixels (a later one winning a tie); null when nothing is near enough.
 */
export function magnetPoint(space: ChartSpace, point: ChartPoint, y: number): ChartPoint | null {
  const index = Math.round(point.logical);
  const bar = space.bars[index];
  if (bar === undefined || index < 0) return null;
  let best: number | null = null;
  let bestDistance = Infinity;
  for (const price of [bar.open, bar.high, bar.low, bar.close]) {
    const at = space.priceToCoordinate(price);
    if (at === null) continue;
    const distance = Math.abs(at - y);
    if (distance <= MAGNET_PX && distance <= bestDistance) {
      best = price;
      bestDistance = distance;
    }
  }
  return best === null ? null : { time: bar.time, price: roundTo(best, space.digits), logical: index };
}

/** The logical index of an anchor's time in the loaded bars; null without bars. */
export function logicalOf(space: ChartSpace, time: number): number | null {
  return timeToLogical(space.bars, space.stepSec, time);
}

/** An anchor moved by `bars` bars and `dPrice`; an anchor whose index is unknown keeps its time. */
export function shiftAnchor(space: ChartSpace, p: AnchorPoint, bars: number, dPrice: number): AnchorPoint {
  const logical = logicalOf(space, p.time);
  const time = logical === null ? p.time : (logicalToTime(space.bars, space.stepSec, logical + bars) ?? p.time);
  return { time, price: roundTo(p.price + dPrice, space.digits) };
}

/** Screen position of an anchor. */
export function screenOf(space: ChartSpace, p: AnchorPoint): { x: number; y: number } | null {
  const x = timeToX(space, space.bars, space.stepSec, p.time);
  const y = space.priceToCoordinate(p.price);
  return x === null || y === null ? null : { x, y };
}
