// Chart geometry shared by the chart view, the drawing gestures, the tools and the overlay renderer.
// Drawings are anchored in time and price; the chart library only knows bars and logical
// indices, so times between bars, across gaps and beyond either end are mapped here.

import type { Drawing, AnchorPoint } from "./drawing";

/** What the geometry needs of a bar: its time, and for the regression its close. */
export interface TimedBar {
  time: number;
  close: number;
}

/** The time scale's conversions (the chart view adapts the charting library's). */
export interface TimeCoordinates {
  /** x of a bar's own time; null when the time is not a bar or is off the scale. */
  timeToCoordinate(time: number): number | null;
  logicalToCoordinate(logical: number): number | null;
}

/** The candle series' price conversion. */
export interface PriceCoordinates {
  priceToCoordinate(price: number): number | null;
}

export interface ScreenPoint {
  x: number;
  y: number;
}

/** A segment on screen: x1, y1, x2, y2. */
export type ScreenSegment = readonly [number, number, number, number];

/** Where a drawing lies on screen, rebuilt for every hit test and frame. */
export interface DrawingGeometry {
  id: string;
  tool: string;
  x1: number;
  y1: number;
  x2?: number;
  y2?: number;
  /** The y of p3, for position drawings. */
  y3?: number;
  points?: ScreenPoint[];
  /** The two lines of a channel or a regression band. */
  edges?: readonly [ScreenSegment, ScreenSegment];
  /** The ends of a parallel channel's second line. */
  widthHandles?: readonly [ScreenPoint, ScreenPoint];
  textWidth?: number;
  textHeight?: number;
  filled?: boolean;
  extendLeft?: boolean;
  extendRight?: boolean;
  lineWidth?: number;
}

export interface RegressionFit {
  startTime: number;
  endTime: number;
  startPrice: number;
  endPrice: number;
  deviation: number;
  bars: number;
}

// The bar times as one typed array per bar list: a search over 50,000 bar objects misses
// the cache at every step, one over packed times mostly does not. A list that grew or got a
// newer last bar (a live update in place) is read again.
const timeIndex = new WeakMap<readonly { time: number }[], Float64Array>();

function barTimes(bars: readonly { time: number }[]): Float64Array {
  let times = timeIndex.get(bars);
  const n = bars.length;
  if (times === undefined || times.length !== n || (n > 0 && times[n - 1] !== (bars[n - 1] as { time: number }).time)) {
    times = new Float64Array(n);
    for (let i = 0; i < n; i++) times[i] = (bars[i] as { time: number }).time;
    timeIndex.set(bars, times);
  }
  return times;
}

/** Index of the last time at most t (t within the span of the times). */
function atOrBefore(times: Float64Array, t: number): number {
  let lo = 0;
  let hi = times.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if ((times[mid] as number) <= t) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

/** Index of the first time at least t, or the count. */
function firstFrom(times: Float64Array, t: number): number {
  let lo = 0;
  let hi = times.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if ((times[mid] as number) < t) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/** The logical index of a time: fractional between bars, extended by the step beyond either end. */
export function timeToLogical(bars: readonly { time: number }[], step: number, time: number): number | null {
  const n = bars.length;
  if (n === 0 || !Number.isFinite(time)) return null;
  const times = barTimes(bars);
  const first = times[0] as number;
  const last = times[n - 1] as number;
  if (time <= first) return (time - first) / step;
  if (time >= last) return n - 1 + (time - last) / step;
  const i = atOrBefore(times, time);
  const t0 = times[i] as number;
  const gap = (times[i + 1] as number) - t0;
  return gap > 0 ? i + (time - t0) / gap : i;
}

/** The time of a logical index, in whole seconds: the inverse of `timeToLogical`. */
export function logicalToTime(bars: readonly { time: number }[], step: number, logical: number): number | null {
  const first = bars[0];
  const last = bars[bars.length - 1];
  if (first === undefined || last === undefined || !Number.isFinite(logical)) return null;
  const n = bars.length;
  if (logical <= 0) return Math.round(first.time + logical * step);
  if (logical >= n - 1) return Math.round(last.time + (logical - (n - 1)) * step);
  const i = Math.floor(logical);
  const t0 = (bars[i] as { time: number }).time;
  const t1 = (bars[i + 1] as { time: number }).time;
  return Math.round(t0 + (logical - i) * (t1 - t0));
}

/** Screen x of any time: the scale's own coordinate for a bar time, else interpolated between bars. */
export function timeToX(chart: TimeCoordinates, bars: readonly { time: number }[], step: number, time: number): number | null {
  const logical = timeToLogical(bars, step, time);
  if (logical === null) return null;
  // A bar's own time maps to its whole index; the scale places it exactly.
  if (Number.isInteger(logical) && logical >= 0 && logical < bars.length && (bars[logical] as { time: number }).time === time) {
    const x = chart.timeToCoordinate(time);
    if (x !== null) return x;
  }
  const i = Math.floor(logical);
  const x0 = chart.logicalToCoordinate(i);
  const x1 = chart.logicalToCoordinate(i + 1);
  if (x0 === null || x1 === null) return null;
  return x0 + (logical - i) * (x1 - x0);
}

// The fit is linear in the bars of its range and is asked for on every frame and every
// hit test, so it alone is cached; no-fit answers too.
const REGRESSION_CACHE_LIMIT = 200;
const regressionCache = new Map<string, RegressionFit | null>();

/** Least-squares line through the closes of the bars between two times, with their deviation. */
export function regressionFit(bars: readonly TimedBar[], a: number, b: number): RegressionFit | null {
  const head = bars[0];
  const tail = bars[bars.length - 1];
  if (head === undefined || tail === undefined) return null;
  const key = `${head.time}|${bars.length}|${tail.time}|${tail.close}|${a}|${b}`;
  const cached = regressionCache.get(key);
  if (cached !== undefined) return cached;
  const fit = computeRegression(bars, a, b);
  if (regressionCache.size > REGRESSION_CACHE_LIMIT) regressionCache.clear();
  regressionCache.set(key, fit);
  return fit;
}

function computeRegression(bars: readonly TimedBar[], a: number, b: number): RegressionFit | null {
  if (!Number.isFinite(a) || !Number.isFinite(b)) return null;
  const lo = Math.min(a, b);
  const hi = Math.max(a, b);
  const times = barTimes(bars);
  const from = firstFrom(times, lo);
  const to = Math.min(bars.length, firstFrom(times, hi + 1)) - 1;
  const n = to - from + 1;
  if (n < 2) return null;
  let sx = 0;
  let sy = 0;
  let sxy = 0;
  let sxx = 0;
  for (let k = 0; k < n; k++) {
    const y = (bars[from + k] as TimedBar).close;
    sx += k;
    sy += y;
    sxy += k * y;
    sxx += k * k;
  }
  const slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
  const intercept = (sy - slope * sx) / n;
  let squares = 0;
  for (let k = 0; k < n; k++) {
    const r = (bars[from + k] as TimedBar).close - (intercept + slope * k);
    squares += r * r;
  }
  return {
    startTime: (bars[from] as TimedBar).time,
    endTime: (bars[to] as TimedBar).time,
    startPrice: intercept,
    endPrice: intercept + slope * (n - 1),
    deviation: Math.sqrt(squares / n),
    bars: n,
  };
}

export interface ChannelGeometry {
  x1: number;
  y1: number;
  x2: number;
  y2: number;
  edges: readonly [ScreenSegment, ScreenSegment];
}

/** The lines of a regression band or a parallel channel; null when any coordinate is missing. */
export function channelGeometry(
  chart: TimeCoordinates,
  series: PriceCoordinates,
  drawing: Pick<Drawing, "tool" | "p1" | "p2" | "p3">,
  bars: readonly TimedBar[],
  step: number,
): ChannelGeometry | null {
  const { p1, p2 } = drawing;
  if (p2 === undefined) return null;
  if (drawing.tool === "REGRESSION") {
    const fit = regressionFit(bars, p1.time, p2.time);
    if (fit === null) return null;
    const band = 2 * fit.deviation;
    const xs = timeToX(chart, bars, step, fit.startTime);
    const xe = timeToX(chart, bars, step, fit.endTime);
    const ys = series.priceToCoordinate(fit.startPrice);
    const ye = series.priceToCoordinate(fit.endPrice);
    const ysUp = series.priceToCoordinate(fit.startPrice + band);
    const yeUp = series.priceToCoordinate(fit.endPrice + band);
    const ysDown = series.priceToCoordinate(fit.startPrice - band);
    const yeDown = series.priceToCoordinate(fit.endPrice - band);
    if (xs === null || xe === null || ys === null || ye === null) return null;
    if (ysUp === null || yeUp === null || ysDown === null || yeDown === null) return null;
    const forward = p1.time <= p2.time;
    return {
      x1: forward ? xs : xe,
      y1: forward ? ys : ye,
      x2: forward ? xe : xs,
      y2: forward ? ye : ys,
      edges: [
        [xs, ysUp, xe, yeUp],
        [xs, ysDown, xe, yeDown],
      ],
    };
  }
  const a = screenPoint(chart, series, bars, step, p1);
  const b = screenPoint(chart, series, bars, step, p2);
  if (a === null || b === null) return null;
  let offset = 0;
  if (drawing.p3 !== undefined) {
    const y3 = series.priceToCoordinate(drawing.p3.price);
    if (y3 === null) return null;
    offset = y3 - a.y;
  }
  return {
    x1: a.x,
    y1: a.y,
    x2: b.x,
    y2: b.y,
    edges: [
      [a.x, a.y, b.x, b.y],
      [a.x, a.y + offset, b.x, b.y + offset],
    ],
  };
}

export function screenPoint(
  chart: TimeCoordinates,
  series: PriceCoordinates,
  bars: readonly { time: number }[],
  step: number,
  p: AnchorPoint,
): ScreenPoint | null {
  const x = timeToX(chart, bars, step, p.time);
  const y = series.priceToCoordinate(p.price);
  return x === null || y === null ? null : { x, y };
}

/** The size of a text drawing's box in pixels, measured with its font by the renderer. */
export type TextMeasure = (drawing: Drawing) => { width: number; height: number };

/**
 * Distance from a point to a segment; an open end extends the segment into a ray or a
 * whole line on that side. A segment of zero length is its point.
 */
export function distanceToSegment(
  px: number,
  py: number,
  x1: number,
  y1: number,
  x2: number,
  y2: number,
  openStart = false,
  openEnd = false,
): number {
  const dx = x2 - x1;
  const dy = y2 - y1;
  const len2 = dx * dx + dy * dy;
  if (len2 === 0) return Math.hypot(px - x1, py - y1);
  let t = ((px - x1) * dx + (py - y1) * dy) / len2;
  if (!openStart) t = Math.max(0, t);
  if (!openEnd) t = Math.min(1, t);
  return Math.hypot(px - (x1 + t * dx), py - (y1 + t * dy));
}

export function distanceToPolyline(px: number, py: number, points: readonly ScreenPoint[]): number {
  const first = points[0];
  if (first === undefined) return Infinity;
  if (points.length === 1) return Math.hypot(px - first.x, py - first.y);
  let best = Infinity;
  for (let i = 1; i < points.length; i++) {
    const a = points[i - 1] as ScreenPoint;
    const b = points[i] as ScreenPoint;
    best = Math.min(best, distanceToSegment(px, py, a.x, a.y, b.x, b.y));
  }
  return best;
}

/** Indices of the points a Douglas–Peucker pass keeps at the given tolerance, in order. */
export function douglasPeucker(points: readonly ScreenPoint[], tolerance: number): number[] {
  const n = points.length;
  if (n <= 2) return points.map((_, i) => i);
  const keep = new Uint8Array(n);
  keep[0] = 1;
  keep[n - 1] = 1;
  const stack: [number, number][] = [[0, n - 1]];
  while (stack.length > 0) {
    const [from, to] = stack.pop() as [number, number];
    const a = points[from] as ScreenPoint;
    const b = points[to] as ScreenPoint;
    let far = -1;
    let farDist = -1;
    for (let i = from + 1; i < to; i++) {
      const p = points[i] as ScreenPoint;
      const dist = distanceToSegment(p.x, p.y, a.x, a.y, b.x, b.y);
      if (dist > farDist) {
        farDist = dist;
        far = i;
      }
    }
    if (far >= 0 && farDist > tolerance) {
      keep[far] = 1;
      stack.push([from, far], [far, to]);
    }
  }
  const out: number[] = [];
  for (let i = 0; i < n; i++) if (keep[i] === 1) out.push(i);
  return out;
}

/** A freehand stroke thinned to at most maxCount points: the tolerance grows until it fits. */
export function simplifyStroke(points: readonly ScreenPoint[], maxCount: number): number[] {
  let tolerance = 0.75;
  let kept = douglasPeucker(points, tolerance);
  while (kept.length > Math.max(2, maxCount)) {
    tolerance *= 1.6;
    kept = douglasPeucker(points, tolerance);
  }
  return kept;
}
