// Rectangle: a zone between two corners, with its border, fill, middle line, label, price
// tags and statistics; every corner and edge is a handle.
import { formatPrice } from "../../terminal/numbers";
import { twoPoint } from "../interaction/gestures/creation";
import { Check } from "../editing/fields";
import { Background, Extend, LineRow, Stats } from "../editing/styleRows";
import type { Drawing } from "../model/drawing";
import type { DrawingGeometry } from "../model/geometry";
import { statsLines } from "../view/drawingStats";
import { HANDLE_SELECTED, handle, withOpacity } from "../view/paint";
import { anchorGeometry, hitOf, insideBox, within } from "./shared/geometry";
import { line } from "./shared/icon";
import { fontOf, priceTag, segment, showsStats, statsBox, stroke, textBlock } from "./shared/paint";
import { pointCoordinates } from "./shared/settings";
import { drawingTool, type PaintInput } from "./types";

function paintRectangle(d: Drawing, g: DrawingGeometry, at: PaintInput): void {
  const { ctx, frame, colour } = at;
  const { width } = at.scene;
  const active = at.selected || at.hovered;
  if (g.x2 === undefined || g.y2 === undefined) return;
  const s = d.style;
  const left = s.extendLeft ? 0 : Math.min(g.x1, g.x2);
  const right = s.extendRight ? width : Math.max(g.x1, g.x2);
  const top = Math.min(g.y1, g.y2);
  const bottom = Math.max(g.y1, g.y2);
  if (s.fillEnabled) {
    ctx.fillStyle = withOpacity(s.fillColor, s.fillOpacity);
    ctx.fillRect(left, top, right - left, bottom - top);
  }
  stroke(ctx, s, colour);
  segment(ctx, left, top, right, top);
  segment(ctx, left, bottom, right, bottom);
  if (!s.extendLeft) segment(ctx, left, top, left, bottom);
  if (!s.extendRight) segment(ctx, right, top, right, bottom);
  if (s.showMidline && bottom - top > 6) {
    ctx.strokeStyle = withOpacity(colour, 0.7 * s.lineOpacity);
    ctx.lineWidth = 1;
    ctx.setLineDash([4, 4]);
    segment(ctx, left, (top + bottom) / 2, right, (top + bottom) / 2);
  }
  ctx.setLineDash([]);
  if (s.label !== "") {
    const lines = s.label.split("\n");
    ctx.font = fontOf(s);
    const half = Math.max(...lines.map((l) => ctx.measureText(l).width)) / 2;
    const cx = s.textHAlign === "left" ? left + 6 + half : s.textHAlign === "right" ? right - 6 - half : (left + right) / 2;
    if (s.textVAlign === "top") textBlock(ctx, lines, cx, top + 4, "below", s, false);
    else if (s.textVAlign === "bottom") textBlock(ctx, lines, cx, bottom - 4, "above", s, false);
    else textBlock(ctx, lines, cx, (top + bottom) / 2, "center", s, false);
  }
  if (s.showPriceLabels && d.p2 !== undefined) {
    priceTag(ctx, right, top, formatPrice(Math.max(d.p1.price, d.p2.price), frame.digits), colour, "right", width);
    priceTag(ctx, right, bottom, formatPrice(Math.min(d.p1.price, d.p2.price), frame.digits), colour, "right", width);
  }
  if (d.p2 !== undefined && showsStats(d, active)) {
    const [early, late] = d.p1.time <= d.p2.time ? [d.p1, d.p2] : [d.p2, d.p1];
    const lines = statsLines(early, late, s.stats, frame.digits, frame.pointSize, frame.stepSec, null);
    const align = s.statsPosition === "left" ? "right" : s.statsPosition === "right" ? "left" : "center";
    const x = s.statsPosition === "left" ? left : s.statsPosition === "right" ? right : (left + right) / 2;
    statsBox(ctx, lines, x, bottom + 6, align, width);
  }
  if (active) {
    const mx = (left + right) / 2;
    const my = (top + bottom) / 2;
    for (const [x, y] of [[left, top], [right, top], [left, bottom], [right, bottom]] as const) handle(ctx, x, y, 5.5, HANDLE_SELECTED);
    for (const [x, y] of [[mx, top], [mx, bottom], [left, my], [right, my]] as const) handle(ctx, x, y, 4.5, HANDLE_SELECTED);
  }
}

export const rectangle = drawingTool({
  kind: "drawing",
  id: "RECTANGLE",
  label: "Rectangle (Supply/Demand/FVG)",
  letter: "R",
  name: "Rectangle",
  icon: line("M6 8h16v12H6z"),
  style: { fillEnabled: true, fillOpacity: 0.16, showMidline: true, textHAlign: "left" },
  geometry: anchorGeometry,
  hit(g, at) {
    const { x, y, r } = at;
    const { x1, y1 } = g;
    if (within(x, y, x1, y1, r)) return hitOf(g, "p1");
    if (g.x2 === undefined || g.y2 === undefined) return null;
    const { x2, y2 } = g;
    if (within(x, y, x2, y2, r)) return hitOf(g, "p2");
    const midY = (y1 + y2) / 2;
    const midX = (x1 + x2) / 2;
    if (within(x, y, x1, y2, r)) return hitOf(g, "corner_x1y2");
    if (within(x, y, x2, y1, r)) return hitOf(g, "corner_x2y1");
    if (within(x, y, x1, midY, r)) return hitOf(g, "edge_x1");
    if (within(x, y, x2, midY, r)) return hitOf(g, "edge_x2");
    if (within(x, y, midX, y1, r)) return hitOf(g, "edge_y1");
    if (within(x, y, midX, y2, r)) return hitOf(g, "edge_y2");
    return insideBox(g, at) ? hitOf(g, "body") : null;
  },
  paint: paintRectangle,
  // Painted with the rectangle itself, on hover too.
  handles: () => undefined,
  cullsByTime: true,
  reshape: {
    corner_x1y2(drag, next, pt) {
      next.previewP1 = { time: pt.time, price: drag.originP1.price };
      if (drag.originP2 !== undefined) next.previewP2 = { time: drag.originP2.time, price: pt.price };
    },
    corner_x2y1(drag, next, pt) {
      next.previewP1 = { time: drag.originP1.time, price: pt.price };
      if (drag.originP2 !== undefined) next.previewP2 = { time: pt.time, price: drag.originP2.price };
    },
    edge_x1(drag, next, pt) {
      next.previewP1 = { time: pt.time, price: drag.originP1.price };
    },
    edge_x2(drag, next, pt) {
      if (drag.originP2 !== undefined) next.previewP2 = { time: pt.time, price: drag.originP2.price };
    },
    edge_y1(drag, next, pt) {
      next.previewP1 = { time: drag.originP1.time, price: pt.price };
    },
    edge_y2(drag, next, pt) {
      if (drag.originP2 !== undefined) next.previewP2 = { time: drag.originP2.time, price: pt.price };
    },
  },
  creation: twoPoint(),
  settings: {
    style: ({ d, set }) => (
      <>
        <LineRow d={d} set={set} label="Border" />
        <Background d={d} set={set} />
        <Extend d={d} set={set} />
        <Check label="Middle line" checked={d.style.showMidline} onChange={(showMidline) => set({ showMidline })} />
        <Check label="Price labels" checked={d.style.showPriceLabels} onChange={(showPriceLabels) => set({ showPriceLabels })} />
        <Stats d={d} set={set} withPosition />
      </>
    ),
    coordinates: pointCoordinates,
    text: { vertical: true },
  },
  bar: { colour: "color", line: true, textPlaceholder: "Text (PDH...)" },
});
