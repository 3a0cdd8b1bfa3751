// The painting pieces the drawing tools share: strokes, arrowheads, labels, price tags and
// the statistics box, all in a drawing's own style.
import type { Drawing, DrawingStyle } from "../../model/drawing";
import type { DrawingGeometry } from "../../model/geometry";
import { HANDLE_SELECTED, LABEL_FONT, STATS_FILL, contrastText, dashFor, handle, labelBox, labelWidth, roundRect, withOpacity, type Ctx } from "../../view/paint";

export function fontOf(s: DrawingStyle): string {
  return `${s.italic ? "italic " : ""}${s.bold ? "700 " : "500 "}${s.fontSize}px Inter, sans-serif`;
}

export function lineHeight(s: DrawingStyle): number {
  return Math.round(s.fontSize * 1.3);
}

export type Valign = "above" | "below" | "center";

function valignOf(s: DrawingStyle): Valign {
  return s.textVAlign === "top" ? "above" : s.textVAlign === "bottom" ? "below" : "center";
}
/** Lines of text stacked on rows centred at x; the block ends at, starts at or centres on y. */
export function textBlock(ctx: Ctx, lines: readonly string[], x: number, y: number, valign: Valign, s: DrawingStyle, halo: boolean): void {
  const lh = lineHeight(s);
  const top = valign === "above" ? y - lines.length * lh : valign === "below" ? y : y - (lines.length * lh) / 2;
  ctx.font = fontOf(s);
  ctx.textAlign = "center";
  ctx.textBaseline = "middle";
  ctx.lineJoin = "round";
  lines.forEach((line, i) => {
    const rowY = top + i * lh + lh / 2;
    if (halo) {
      ctx.strokeStyle = "rgba(11, 15, 23, 0.9)";
      ctx.lineWidth = 3;
      ctx.setLineDash([]);
      ctx.strokeText(line, x, rowY);
    }
    ctx.fillStyle = s.textColor;
    ctx.fillText(line, x, rowY);
  });
  ctx.lineJoin = "miter";
  ctx.textBaseline = "alphabetic";
}

/** A drawing's label at a point of its line, above, below or on it (4 + the line width away). */
export function label(ctx: Ctx, s: DrawingStyle, x: number, y: number): void {
  if (s.label === "") return;
  const v = valignOf(s);
  const offset = 4 + s.lineWidth;
  textBlock(ctx, s.label.split("\n"), x, v === "above" ? y - offset : v === "below" ? y + offset : y, v, s, v === "center");
}

/** The statistics box: rows of 15 pixels in the label font, kept inside the plot. */
export function statsBox(ctx: Ctx, lines: readonly string[], x: number, top: number, align: "left" | "right" | "center", width: number): void {
  ctx.font = LABEL_FONT;
  const w = Math.max(...lines.map((l) => ctx.measureText(l).width)) + 14;
  const h = lines.length * 15 + 8;
  const left = align === "left" ? x - w : align === "right" ? x : x - w / 2;
  const at = Math.min(Math.max(2, left), width - w - 2);
  ctx.fillStyle = STATS_FILL;
  roundRect(ctx, at, top, w, h, 4);
  ctx.fill();
  ctx.fillStyle = "#e2e8f0";
  ctx.textAlign = "left";
  ctx.textBaseline = "middle";
  lines.forEach((l, i) => ctx.fillText(l, at + 7, top + 4 + i * 15 + 7.5));
  ctx.textBaseline = "alphabetic";
}

export function showsStats(d: Drawing, active: boolean): boolean {
  return d.style.stats !== "hidden" && (d.style.alwaysShowStats || active);
}

export function stroke(ctx: Ctx, s: DrawingStyle, colour: string): void {
  ctx.strokeStyle = withOpacity(colour, s.lineOpacity);
  ctx.lineWidth = s.lineWidth;
  ctx.setLineDash(dashFor(s.lineStyle, s.lineWidth));
}

export function segment(ctx: Ctx, x1: number, y1: number, x2: number, y2: number): void {
  ctx.beginPath();
  ctx.moveTo(x1, y1);
  ctx.lineTo(x2, y2);
  ctx.stroke();
}

export function arrowhead(ctx: Ctx, fromX: number, fromY: number, tipX: number, tipY: number, s: DrawingStyle, colour: string): void {
  const length = 7 + 2 * s.lineWidth;
  const angle = Math.atan2(tipY - fromY, tipX - fromX);
  ctx.setLineDash([]);
  ctx.fillStyle = withOpacity(colour, s.lineOpacity);
  ctx.beginPath();
  ctx.moveTo(tipX, tipY);
  ctx.lineTo(tipX - length * Math.cos(angle - Math.PI / 7), tipY - length * Math.sin(angle - Math.PI / 7));
  ctx.lineTo(tipX - length * Math.cos(angle + Math.PI / 7), tipY - length * Math.sin(angle + Math.PI / 7));
  ctx.closePath();
  ctx.fill();
}

/** A price tag beside a point: the drawing colour with contrast text, kept inside the plot. */
export function priceTag(ctx: Ctx, x: number, y: number, text: string, colour: string, side: "left" | "right", width: number): void {
  const w = labelWidth(ctx, text);
  const at = side === "right" ? x + 8 : x - 8 - w;
  labelBox(ctx, Math.min(Math.max(2, at), width - w - 2), y - 9.5, text, colour, contrastText(colour));
}

/** The widest line of a label in the drawing's font. */
export function labelTextWidth(ctx: Ctx, s: DrawingStyle): number {
  ctx.font = fontOf(s);
  return Math.max(...s.label.split("\n").map((l) => ctx.measureText(l).width));
}

/** The handles of a selected drawing at its two anchors. */
export function anchorHandles(ctx: Ctx, g: DrawingGeometry, radius = 5.5): void {
  handle(ctx, g.x1, g.y1, radius, HANDLE_SELECTED);
  if (g.x2 !== undefined && g.y2 !== undefined) handle(ctx, g.x2, g.y2, radius, HANDLE_SELECTED);
}
