// What the two-line tools (the parallel channel and the regression trend) share: a band of
// two lines, filled between, with a dashed middle line.
import { Check } from "../../editing/fields";
import { Background, LineRow } from "../../editing/styleRows";
import type { Drawing } from "../../model/drawing";
import { channelGeometry, distanceToSegment, type DrawingGeometry, type ScreenSegment } from "../../model/geometry";
import type { DrawingHit } from "../../model/hitParts";
import { withOpacity } from "../../view/paint";
import type { EditProps, GeometryInput, HitInput, PaintInput } from "../types";
import { heightAt, hitOf, within } from "./geometry";
import { segment, stroke } from "./paint";

export function bandGeometry(d: Drawing, at: GeometryInput): DrawingGeometry | null {
  const c = channelGeometry(at.chart, at.series, d, at.bars, at.step);
  if (c === null) return null;
  return { id: d.id, tool: d.tool, x1: c.x1, y1: c.y1, x2: c.x2, y2: c.y2, edges: c.edges, lineWidth: d.style.lineWidth };
}

function distanceToEdge(px: number, py: number, e: ScreenSegment): number {
  return distanceToSegment(px, py, e[0], e[1], e[2], e[3]);
}

function insideBand(px: number, py: number, edges: readonly [ScreenSegment, ScreenSegment]): boolean {
  const [a, b] = edges;
  if (px < Math.min(a[0], a[2]) || px > Math.max(a[0], a[2])) return false;
  const ya = heightAt(a, px);
  const yb = heightAt(b, px);
  return py >= Math.min(ya, yb) && py <= Math.max(ya, yb);
}

/** The handles (a channel's width handles as p3), then either line, then inside the band. */
export function bandHit(g: DrawingGeometry, at: HitInput): DrawingHit | null {
  const { x, y, r, d } = at;
  const { x1, y1 } = g;
  if (within(x, y, x1, y1, r)) return hitOf(g, "p1");
  if (g.x2 === undefined || g.y2 === undefined) return null;
  if (within(x, y, g.x2, g.y2, r)) return hitOf(g, "p2");
  for (const h of g.widthHandles ?? []) if (within(x, y, h.x, h.y, r)) return hitOf(g, "p3");
  if (distanceToSegment(x, y, x1, y1, g.x2, g.y2) <= d) return hitOf(g, "body");
  if (g.edges !== undefined) {
    if (distanceToEdge(x, y, g.edges[0]) <= d || distanceToEdge(x, y, g.edges[1]) <= d) return hitOf(g, "body");
    if (insideBand(x, y, g.edges)) return hitOf(g, "body");
  }
  return null;
}

/** The band; with `twoLines` false only its first line (a channel before its width is set). */
export function paintBand(d: Drawing, g: DrawingGeometry, { ctx, colour }: PaintInput, twoLines: boolean): void {
  const s = d.style;
  const edges = g.edges;
  if (edges === undefined) return;
  const [a, b] = edges;
  if (twoLines && s.fillEnabled) {
    ctx.fillStyle = withOpacity(s.fillColor, s.fillOpacity);
    ctx.beginPath();
    ctx.moveTo(a[0], a[1]);
    ctx.lineTo(a[2], a[3]);
    ctx.lineTo(b[2], b[3]);
    ctx.lineTo(b[0], b[1]);
    ctx.closePath();
    ctx.fill();
  }
  stroke(ctx, s, colour);
  segment(ctx, a[0], a[1], a[2], a[3]);
  if (twoLines) {
    segment(ctx, b[0], b[1], b[2], b[3]);
    if (s.showMidline) {
      ctx.setLineDash([5, 4]);
      ctx.lineWidth = Math.max(1, s.lineWidth - 1);
      segment(ctx, (a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2, (a[3] + b[3]) / 2);
    }
  }
  ctx.setLineDash([]);
}

export function BandStyle({ d, set, midline, note }: EditProps & { midline: string; note?: string }) {
  return (
    <>
      <LineRow d={d} set={set} />
      <Background d={d} set={set} />
      <Check label={midline} checked={d.style.showMidline} onChange={(showMidline) => set({ showMidline })} />
      {note !== undefined && <p className="muted">{note}</p>}
    </>
  );
}

export const BAND_STYLE = { fillEnabled: true, fillOpacity: 0.1, showMidline: true } as const;
