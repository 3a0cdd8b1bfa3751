// Which drawing, and which of its parts, lies under the pointer. The topmost drawing (the
// last in the list) is tested first and the first hit wins.

import { distanceToPolyline, distanceToSegment, type DrawingGeometry, type ScreenPoint, type ScreenSegment } from "./geometry";

export const HIT_PARTS = [
  "body",
  "p1",
  "p2",
  "p3",
  "vertex",
  "corner_x1y2",
  "corner_x2y1",
  "edge_x1",
  "edge_x2",
  "edge_y1",
  "edge_y2",
  "pos_entry",
  "pos_tp",
  "pos_sl",
  "pos_right",
] as const;

export type HitPart = (typeof HIT_PARTS)[number];

export interface DrawingHit {
  id: string;
  part: HitPart;
  /** The path vertex under the pointer, for part "vertex". */
  vertexIndex?: number;
}

export const HANDLE_RADIUS = 8;
export const LINE_TOLERANCE = 7;
// A text box not measured yet is taken at a typical one-line size.
const UNMEASURED_TEXT_WIDTH = 90;
const UNMEASURED_TEXT_HEIGHT = 24;

function within(px: number, py: number, x: number, y: number, r: number): boolean {
  const dx = px - x;
  const dy = py - y;
  return dx * dx + dy * dy <= r * r;
}

function distanceToEdge(px: number, py: number, e: ScreenSegment): number {
  return distanceToSegment(px, py, e[0], e[1], e[2], e[3]);
}

function heightAt(e: ScreenSegment, x: number): number {
  const dx = e[2] - e[0];
  return dx === 0 ? e[1] : e[1] + ((x - e[0]) / dx) * (e[3] - e[1]);
}

function insideBand(px: number, py: number, edges: readonly [ScreenSegment, ScreenSegment]): boolean {
  const [a, b] = edges;
  if (px < Math.min(a[0], a[2]) || px > Math.max(a[0], a[2])) return false;
  const ya = heightAt(a, px);
  const yb = heightAt(b, px);
  return py >= Math.min(ya, yb) && py <= Math.max(ya, yb);
}

function between(v: number, a: number, b: number): boolean {
  return v >= Math.min(a, b) && v <= Math.max(a, b);
}

function hitOne(g: DrawingGeometry, x: number, y: number, paneWidth: number, r: number, tol: number): DrawingHit | null {
  const hit = (part: HitPart): DrawingHit => ({ id: g.id, part });
  const d = g.lineWidth === undefined ? tol : tol + Math.max(0, g.lineWidth - 2) / 2;
  const { tool, x1, y1 } = g;

  if (tool === "PATH" || tool === "PEN") {
    const points = g.points ?? [];
    if (tool === "PATH") {
      for (let i = points.length - 1; i >= 0; i--) {
        const p = points[i] as ScreenPoint;
        if (within(x, y, p.x, p.y, r)) return { id: g.id, part: "vertex", vertexIndex: i };
      }
    }
    return distanceToPolyline(x, y, points) <= d ? hit("body") : null;
  }
  if (tool === "CIRCLE") {
    if (g.x2 === undefined || g.y2 === undefined) return null;
    if (within(x, y, g.x2, g.y2, r)) return hit("p2");
    const radius = Math.hypot(g.x2 - x1, g.y2 - y1);
    const c = Math.hypot(x - x1, y - y1);
    return c <= r || Math.abs(c - radius) <= d || (g.filled === true && c <= radius) ? hit("body") : null;
  }
  if (tool === "VLINE") return Math.abs(x - x1) <= d ? hit("body") : null;
  if (tool === "PARALLEL_CHANNEL" || tool === "REGRESSION") {
    if (within(x, y, x1, y1, r)) return hit("p1");
    if (g.x2 === undefined || g.y2 === undefined) return null;
    if (within(x, y, g.x2, g.y2, r)) return hit("p2");
    for (const h of g.widthHandles ?? []) if (within(x, y, h.x, h.y, r)) return hit("p3");
    if (distanceToSegment(x, y, x1, y1, g.x2, g.y2) <= d) return hit("body");
    if (g.edges !== undefined) {
      if (distanceToEdge(x, y, g.edges[0]) <= d || distanceToEdge(x, y, g.edges[1]) <= d) return hit("body");
      if (insideBand(x, y, g.edges)) return hit("body");
    }
    return null;
  }
  if (tool === "HLINE") return x >= 0 && x <= paneWidth && Math.abs(y - y1) <= tol ? hit("body") : null;
  if (tool === "TEXT") {
    const w = g.textWidth ?? UNMEASURED_TEXT_WIDTH;
    const h = g.textHeight ?? UNMEASURED_TEXT_HEIGHT;
    return x >= x1 - 6 && x <= x1 + w + 6 && y >= y1 - h && y <= y1 + 8 ? hit("body") : null;
  }

  const isPosition = tool === "LONG_POSITION" || tool === "SHORT_POSITION";
  if (within(x, y, x1, y1, r)) return hit(isPosition ? "pos_entry" : "p1");
  if (tool === "HRAY") return x >= x1 - tol && x <= paneWidth && Math.abs(y - y1) <= tol ? hit("body") : null;
  if (g.x2 === undefined || g.y2 === undefined) return null;
  const { x2, y2 } = g;

  if (isPosition) {
    const s = g.y3 ?? y1;
    const m = (x1 + x2) / 2;
    const inX = between(x, x1, x2);
    if (within(x, y, m, y2, r) || (inX && Math.abs(y - y2) <= tol)) return hit("pos_tp");
    if (within(x, y, m, s, r) || (inX && Math.abs(y - s) <= tol)) return hit("pos_sl");
    const top = Math.min(y1, y2, s);
    const bottom = Math.max(y1, y2, s);
    if (Math.abs(x - x2) <= r && y >= top && y <= bottom) return hit("pos_right");
    if (inX && Math.abs(y - y1) <= tol) return hit("pos_entry");
    return inX && y >= top && y <= bottom ? hit("body") : null;
  }

  if (within(x, y, x2, y2, r)) return hit("p2");
  if (tool === "RECTANGLE") {
    const midY = (y1 + y2) / 2;
    const midX = (x1 + x2) / 2;
    if (within(x, y, x1, y2, r)) return hit("corner_x1y2");
    if (within(x, y, x2, y1, r)) return hit("corner_x2y1");
    if (within(x, y, x1, midY, r)) return hit("edge_x1");
    if (within(x, y, x2, midY, r)) return hit("edge_x2");
    if (within(x, y, midX, y1, r)) return hit("edge_y1");
    if (within(x, y, midX, y2, r)) return hit("edge_y2");
  }
  if (tool === "RECTANGLE" || tool === "FIBONACCI") {
    const inside =
      x >= Math.min(x1, x2) - tol && x <= Math.max(x1, x2) + tol && y >= Math.min(y1, y2) - tol && y <= Math.max(y1, y2) + tol;
    return inside ? hit("body") : null;
  }
  if (tool === "TRENDLINE" || tool === "EXTENDED_LINE" || tool === "RAY") {
    // The start of the segment is p1; which end is "left" follows the screen.
    const p1Left = x1 <= x2;
    const openLeft = tool !== "RAY" && g.extendLeft === true;
    const openRight = tool !== "RAY" && g.extendRight === true;
    const openStart = p1Left ? openLeft : openRight;
    const openEnd = tool === "RAY" || (p1Left ? openRight : openLeft);
    return distanceToSegment(x, y, x1, y1, x2, y2, openStart, openEnd) <= tol ? hit("body") : null;
  }
  return null;
}

/** The drawing part under the pointer, testing the topmost drawing first. */
export function hitTestDrawings(
  x: number,
  y: number,
  list: readonly DrawingGeometry[],
  paneWidth: number,
  handleRadius = HANDLE_RADIUS,
  lineTolerance = LINE_TOLERANCE,
): DrawingHit | null {
  for (let i = list.length - 1; i >= 0; i--) {
    const found = hitOne(list[i] as DrawingGeometry, x, y, paneWidth, handleRadius, lineTolerance);
    if (found !== null) return found;
  }
  return null;
}
