// The screen geometry and hit-test pieces the drawing tools share.
import type { AnchorPoint, Drawing } from "../../model/drawing";
import { screenPoint, type DrawingGeometry, type ScreenPoint, type ScreenSegment } from "../../model/geometry";
import type { DrawingHit, HitPart } from "../../model/hitParts";
import type { GeometryInput, HitInput } from "../types";

/** Where an anchor lies on screen; null off the scale. */
export function placeAnchor(at: GeometryInput, p: AnchorPoint): ScreenPoint | null {
  return screenPoint(at.chart, at.series, at.bars, at.step, p);
}

/** A drawing placed by its first anchor alone. */
export function pointGeometry(d: Drawing, at: GeometryInput): DrawingGeometry | null {
  const a = placeAnchor(at, d.p1);
  return a === null ? null : { id: d.id, tool: d.tool, x1: a.x, y1: a.y };
}

/** A drawing of anchors: p1, p2 when it has one, and the height of p3. */
export function anchorGeometry(d: Drawing, at: GeometryInput): DrawingGeometry | null {
  const a = placeAnchor(at, d.p1);
  if (a === null) return null;
  const g: DrawingGeometry = { id: d.id, tool: d.tool, x1: a.x, y1: a.y, extendLeft: d.style.extendLeft, extendRight: d.style.extendRight };
  if (d.p2 !== undefined) {
    const b = placeAnchor(at, d.p2);
    if (b === null) return null;
    g.x2 = b.x;
    g.y2 = b.y;
  }
  if (d.p3 !== undefined) {
    const y3 = at.series.priceToCoordinate(d.p3.price);
    if (y3 === null) return null;
    g.y3 = y3;
  }
  return g;
}

/** A freehand drawing: its points that have a place on screen. */
export function pointsGeometry(d: Drawing, at: GeometryInput): DrawingGeometry | null {
  const points: ScreenPoint[] = [];
  for (const p of d.points ?? [d.p1]) {
    const sp = placeAnchor(at, p);
    if (sp !== null) points.push(sp);
  }
  const first = points[0];
  if (first === undefined) return null;
  return { id: d.id, tool: d.tool, x1: first.x, y1: first.y, points, lineWidth: d.style.lineWidth };
}

export function within(px: number, py: number, x: number, y: number, r: number): boolean {
  const dx = px - x;
  const dy = py - y;
  return dx * dx + dy * dy <= r * r;
}

export function between(v: number, a: number, b: number): boolean {
  return v >= Math.min(a, b) && v <= Math.max(a, b);
}

export const hitOf = (g: DrawingGeometry, part: HitPart): DrawingHit => ({ id: g.id, part });

/** The two anchors' handles: what any drawing offers before its own body. */
export function anchorHit(g: DrawingGeometry, at: HitInput): DrawingHit | null {
  if (within(at.x, at.y, g.x1, g.y1, at.r)) return hitOf(g, "p1");
  if (g.x2 !== undefined && g.y2 !== undefined && within(at.x, at.y, g.x2, g.y2, at.r)) return hitOf(g, "p2");
  return null;
}

/** The box of the two anchors, widened by the line tolerance. */
export function insideBox(g: DrawingGeometry, at: HitInput): boolean {
  if (g.x2 === undefined || g.y2 === undefined) return false;
  const { x, y, tol } = at;
  return x >= Math.min(g.x1, g.x2) - tol && x <= Math.max(g.x1, g.x2) + tol && y >= Math.min(g.y1, g.y2) - tol && y <= Math.max(g.y1, g.y2) + tol;
}

export function heightAt(e: ScreenSegment, x: number): number {
  const dx = e[2] - e[0];
  return dx === 0 ? e[1] : e[1] + ((x - e[0]) / dx) * (e[3] - e[1]);
}
