// The statistics a two-point drawing shows: the move in price, percent and points, and in
// "full" mode the bars, the time and the angle between its anchors.
import type { AnchorPoint, StatsMode } from "../model/drawing";

const grouped = (n: number) => String(n).replace(/\B(?=(\d{3})+(?!\d))/g, ",");

/** "2d 5h", "3h 12m" or "45m". */
export function spanText(seconds: number): string {
  const s = Math.abs(seconds);
  const days = Math.floor(s / 86_400);
  const hours = Math.floor((s % 86_400) / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  if (days > 0) return `${days}d ${hours}h`;
  if (hours > 0) return `${hours}h ${minutes}m`;
  return `${minutes}m`;
}

export function statsLines(
  earlier: AnchorPoint,
  later: AnchorPoint,
  mode: StatsMode,
  digits: number,
  pointSize: number,
  stepSec: number,
  angle: number | null,
): string[] {
  const delta = later.price - earlier.price;
  const sign = delta >= 0 ? "+" : "";
  const percent = earlier.price === 0 ? 0 : (delta / earlier.price) * 100;
  const points = pointSize > 0 ? Math.round(delta / pointSize) : 0;
  const pts = points < 0 ? `-${grouped(-points)}` : grouped(points);
  const first = `${sign}${delta.toFixed(digits)} (${sign}${percent.toFixed(2)}%)  ${sign}${pts} pts`;
  if (mode !== "full") return [first];
  const dt = later.time - earlier.time;
  const bars = stepSec > 0 ? Math.round(Math.abs(dt) / stepSec) : 0;
  const second = `${grouped(bars)} bars, ${spanText(dt)}${angle === null ? "" : `  ∠ ${angle.toFixed(1)}°`}`;
  return [first, second];
}
