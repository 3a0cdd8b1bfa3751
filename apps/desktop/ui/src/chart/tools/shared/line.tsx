// What the straight-line tools (trend line, ray, extended line) share: a segment between two
// anchors that may run on past either, with arrowheads, price tags, a label along it and
// statistics.
import { formatPrice } from "../../../terminal/numbers";
import { Check } from "../../editing/fields";
import { Extend, LineEnds, LineRow, Stats } from "../../editing/styleRows";
import type { Drawing } from "../../model/drawing";
import { distanceToSegment, type DrawingGeometry } from "../../model/geometry";
import type { DrawingHit } from "../../model/hitParts";
import { statsLines } from "../../view/drawingStats";
import { withOpacity } from "../../view/paint";
import type { EditProps, HitInput, PaintInput, ToolSettings } from "../types";
import { hitOf, within } from "./geometry";
import { arrowhead, label, priceTag, segment, showsStats, statsBox, stroke } from "./paint";
import { pointCoordinates } from "./settings";

function extendTo(x1: number, y1: number, x2: number, y2: number, edge: number): number {
  return y1 + ((y2 - y1) * (edge - x1)) / (x2 - x1);
}

/**
 * The line's hit: its handles, then the segment, open on the sides it runs on. A ray runs on
 * past p2 always and its extend flags do not count.
 */
export function lineHit(g: DrawingGeometry, at: HitInput, ray: boolean): DrawingHit | null {
  const { x, y, r, tol } = at;
  const { x1, y1 } = g;
  if (within(x, y, x1, y1, r)) return hitOf(g, "p1");
  if (g.x2 === undefined || g.y2 === undefined) return null;
  const { x2, y2 } = g;
  if (within(x, y, x2, y2, r)) return hitOf(g, "p2");
  // The start of the segment is p1; which end is "left" follows the screen.
  const p1Left = x1 <= x2;
  const openLeft = !ray && g.extendLeft === true;
  const openRight = !ray && g.extendRight === true;
  const openStart = p1Left ? openLeft : openRight;
  const openEnd = ray || (p1Left ? openRight : openLeft);
  return distanceToSegment(x, y, x1, y1, x2, y2, openStart, openEnd) <= tol ? hitOf(g, "body") : null;
}

export function paintLine(d: Drawing, g: DrawingGeometry, at: PaintInput, ray: boolean): void {
  const { ctx, frame, colour } = at;
  const width = at.scene.width;
  const active = at.selected || at.hovered;
  const { digits } = frame;
  if (g.x2 === undefined || g.y2 === undefined) return;
  const s = d.style;
  let [ax, ay, bx, by] = [g.x1, g.y1, g.x2, g.y2];
  const vertical = Math.abs(bx - ax) < 0.001;
  const extendLeftSide = ray ? bx < ax : s.extendLeft;
  const extendRightSide = ray ? bx >= ax : s.extendRight;
  if (!vertical) {
    // The ends on the left and the right of the screen, whichever anchor they belong to.
    const leftIsA = ax <= bx;
    if (extendLeftSide) {
      const y = extendTo(ax, ay, bx, by, 0);
      if (leftIsA) [ax, ay] = [0, y];
      else [bx, by] = [0, y];
    }
    if (extendRightSide) {
      const y = extendTo(ax, ay, bx, by, width);
      if (leftIsA) [bx, by] = [width, y];
      else [ax, ay] = [width, y];
    }
  }
  stroke(ctx, s, colour);
  const arrowLength = 7 + 2 * s.lineWidth;
  const len = Math.hypot(bx - ax, by - ay);
  let [sx, sy, ex, ey] = [ax, ay, bx, by];
  if (len > 2 * arrowLength) {
    const k = (0.7 * arrowLength) / len;
    if (s.leftEnd === "arrow") [sx, sy] = [ax + (bx - ax) * k, ay + (by - ay) * k];
    if (s.rightEnd === "arrow") [ex, ey] = [bx - (bx - ax) * k, by - (by - ay) * k];
  }
  segment(ctx, sx, sy, ex, ey);
  if (s.leftEnd === "arrow") arrowhead(ctx, bx, by, ax, ay, s, colour);
  if (s.rightEnd === "arrow") arrowhead(ctx, ax, ay, bx, by, s, colour);
  ctx.setLineDash([]);
  if (s.showMidpoint) {
    ctx.fillStyle = withOpacity(colour, s.lineOpacity);
    ctx.beginPath();
    ctx.arc((g.x1 + g.x2) / 2, (g.y1 + g.y2) / 2, 2.5 + 0.75 * s.lineWidth, 0, Math.PI * 2);
    ctx.fill();
  }
  if (s.showPriceLabels && d.p2 !== undefined) {
    const aLeft = g.x1 <= g.x2;
    priceTag(ctx, g.x1, g.y1, formatPrice(d.p1.price, digits), colour, aLeft ? "left" : "right", width);
    priceTag(ctx, g.x2, g.y2, formatPrice(d.p2.price, digits), colour, aLeft ? "right" : "left", width);
  }
  const [lx, ly, rx, ry] = g.x1 <= g.x2 ? [g.x1, g.y1, g.x2, g.y2] : [g.x2, g.y2, g.x1, g.y1];
  if (s.label !== "") {
    // The label runs along the segment, turned with it.
    const length = Math.hypot(rx - lx, ry - ly);
    const along = s.textHAlign === "left" ? 4 : s.textHAlign === "right" ? length - 4 : length / 2;
    ctx.save();
    ctx.translate(lx, ly);
    ctx.rotate(Math.atan2(ry - ly, rx - lx));
    label(ctx, s, along, 0);
    ctx.restore();
  }
  if (d.p2 !== undefined && showsStats(d, active)) {
    const [early, late] = d.p1.time <= d.p2.time ? [d.p1, d.p2] : [d.p2, d.p1];
    const angle = (Math.atan2(ly - ry, rx - lx) * 180) / Math.PI;
    const lines = statsLines(early, late, s.stats, digits, frame.pointSize, frame.stepSec, angle);
    const [sx, sy] = s.statsPosition === "left" ? [lx, ly] : s.statsPosition === "right" ? [rx, ry] : [(lx + rx) / 2, (ly + ry) / 2];
    statsBox(ctx, lines, sx, sy + 16, "center", width);
  }
}

/** The settings of a straight line; a ray has no extend choice. */
export function lineSettings(ray: boolean): ToolSettings {
  return {
    style: ({ d, set }: EditProps) => (
      <>
        <LineRow d={d} set={set} />
        <LineEnds d={d} set={set} />
        {!ray && <Extend d={d} set={set} />}
        <Check label="Middle point" checked={d.style.showMidpoint} onChange={(showMidpoint) => set({ showMidpoint })} />
        <Check label="Price labels" checked={d.style.showPriceLabels} onChange={(showPriceLabels) => set({ showPriceLabels })} />
        <Stats d={d} set={set} withPosition />
      </>
    ),
    coordinates: pointCoordinates,
    text: { vertical: true },
  };
}
