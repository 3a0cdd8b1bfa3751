// What the tools drawn as a list of points (the path and the pen) share.
import type { Drawing } from "../../model/drawing";
import { distanceToPolyline, type DrawingGeometry } from "../../model/geometry";
import type { DrawingHit } from "../../model/hitParts";
import type { HitInput, PaintInput } from "../types";
import { hitOf } from "./geometry";
import { stroke } from "./paint";

export function strokeHit(g: DrawingGeometry, at: HitInput): DrawingHit | null {
  return distanceToPolyline(at.x, at.y, g.points ?? []) <= at.d ? hitOf(g, "body") : null;
}

/** The points joined with round joins, straight or (`smooth`) through the midpoints. */
export function paintPoints(d: Drawing, g: DrawingGeometry, { ctx, colour }: PaintInput, smooth: boolean): void {
  const pts = g.points ?? [];
  if (pts.length < 2) return;
  stroke(ctx, d.style, colour);
  ctx.lineJoin = "round";
  ctx.lineCap = "round";
  ctx.beginPath();
  const first = pts[0];
  if (first) ctx.moveTo(first.x, first.y);
  if (smooth) {
    for (let i = 1; i < pts.length - 1; i++) {
      const p = pts[i];
      const q = pts[i + 1];
      if (p && q) ctx.quadraticCurveTo(p.x, p.y, (p.x + q.x) / 2, (p.y + q.y) / 2);
    }
    const lastPt = pts[pts.length - 1];
    if (lastPt) ctx.lineTo(lastPt.x, lastPt.y);
  } else {
    for (const p of pts.slice(1)) ctx.lineTo(p.x, p.y);
  }
  ctx.stroke();
  ctx.lineJoin = "miter";
  ctx.lineCap = "butt";
}
