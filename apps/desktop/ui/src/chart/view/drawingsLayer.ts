// The user's drawings on the overlay: each tool painted from its screen geometry. The layer
// answers a key that changes only with what it paints, so the overlay reuses its picture
// while quotes tick and the view stands still.
import type { Drawing, DrawingStyle } from "../model/drawing";
import { isDrawingShownOn } from "../model/drawing";
import { logicalToTime, screenGeometryList, type DrawingGeometry, type TimeCoordinates } from "../model/geometry";
import { formatMoney, formatPrice } from "../../terminal/numbers";
import { moneyAtTarget } from "../../terminal/tradingMath";
import { statsLines } from "./drawingStats";
import type { OverlayFrame, OverlayLayer, OverlayScene } from "./overlay";
import {
  DEFAULT_DRAWING_COLOR,
  HANDLE_SELECTED,
  LABEL_FONT,
  STATS_FILL,
  contrastText,
  dashFor,
  handle,
  labelBox,
  labelWidth,
  roundRect,
  withOpacity,
  type Ctx,
} from "./paint";

const ids = new WeakMap<object, number>();
let nextId = 1;
function identity(o: object | null): number {
  if (o === null) return 0;
  let id = ids.get(o);
  if (id === undefined) {
    id = nextId++;
    ids.set(o, id);
  }
  return id;
}

let measureCtx: CanvasRenderingContext2D | null | undefined;
function textContext(): CanvasRenderingContext2D | null {
  if (measureCtx === undefined) measureCtx = typeof document === "undefined" ? null : document.createElement("canvas").getContext("2d");
  return measureCtx;
}

function fontOf(s: DrawingStyle): string {
  return `${s.italic ? "italic " : ""}${s.bold ? "700 " : "500 "}${s.fontSize}px Inter, sans-serif`;
}

function textLines(d: Drawing): string[] {
  const label = d.style.label;
  return d.tool === "TEXT" && label === "" ? ["Note"] : label.split("\n");
}

function lineHeight(s: DrawingStyle): number {
  return Math.round(s.fontSize * 1.3);
}

// A text box's size depends only on its drawing record, which a change replaces: measured once.
const textBoxes = new WeakMap<Drawing, { width: number; height: number }>();

/** The box of a text drawing as painted: the hit test of the gestures measures it the same way. */
export function measureTextBox(d: Drawing): { width: number; height: number } {
  const known = textBoxes.get(d);
  if (known !== undefined) return known;
  const box = measureLines(d);
  textBoxes.set(d, box);
  return box;
}

function measureLines(d: Drawing): { width: number; height: number } {
  const lines = textLines(d);
  const ctx = textContext();
  let widest = 0;
  for (const line of lines) {
    if (ctx !== null) {
      ctx.font = fontOf(d.style);
      widest = Math.max(widest, ctx.measureText(line).width);
    } else widest = Math.max(widest, 0.6 * d.style.fontSize * line.length);
  }
  return { width: Math.max(24, widest + 16), height: lines.length * lineHeight(d.style) + 10 };
}

type Valign = "above" | "below" | "center";

function valignOf(s: DrawingStyle): Valign {
  return s.textVAlign === "top" ? "above" : s.textVAlign === "bottom" ? "below" : "center";
}

/** Lines of text stacked on rows centred at x; the block ends at, starts at or centres on y. */
function textBlock(ctx: Ctx, lines: readonly string[], x: number, y: number, valign: Valign, s: DrawingStyle, halo: boolean): void {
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
function label(ctx: Ctx, s: DrawingStyle, x: number, y: number): void {
  if (s.label === "") return;
  const v = valignOf(s);
  const offset = 4 + s.lineWidth;
  textBlock(ctx, s.label.split("\n"), x, v === "above" ? y - offset : v === "below" ? y + offset : y, v, s, v === "center");
}

/** The statistics box: rows of 15 pixels in the label font, kept inside the plot. */
function statsBox(ctx: Ctx, lines: readonly string[], x: number, top: number, align: "left" | "right" | "center", width: number): void {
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

function showsStats(d: Drawing, active: boolean): boolean {
  return d.style.stats !== "hidden" && (d.style.alwaysShowStats || active);
}

function stroke(ctx: Ctx, s: DrawingStyle, colour: string): void {
  ctx.strokeStyle = withOpacity(colour, s.lineOpacity);
  ctx.lineWidth = s.lineWidth;
  ctx.setLineDash(dashFor(s.lineStyle, s.lineWidth));
}

function segment(ctx: Ctx, x1: number, y1: number, x2: number, y2: number): void {
  ctx.beginPath();
  ctx.moveTo(x1, y1);
  ctx.lineTo(x2, y2);
  ctx.stroke();
}

function arrowhead(ctx: Ctx, fromX: number, fromY: number, tipX: number, tipY: number, s: DrawingStyle, colour: string): void {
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
function priceTag(ctx: Ctx, x: number, y: number, text: string, colour: string, side: "left" | "right", width: number): void {
  const w = labelWidth(ctx, text);
  const at = side === "right" ? x + 8 : x - 8 - w;
  labelBox(ctx, Math.min(Math.max(2, at), width - w - 2), y - 9.5, text, colour, contrastText(colour));
}

function extendTo(x1: number, y1: number, x2: number, y2: number, edge: number): number {
  return y1 + ((y2 - y1) * (edge - x1)) / (x2 - x1);
}

function paintLine(ctx: Ctx, d: Drawing, g: DrawingGeometry, frame: OverlayFrame, width: number, colour: string, active: boolean): void {
  const { digits } = frame;
  if (g.x2 === undefined || g.y2 === undefined) return;
  const s = d.style;
  let [ax, ay, bx, by] = [g.x1, g.y1, g.x2, g.y2];
  const vertical = Math.abs(bx - ax) < 0.001;
  const extendLeftSide = d.tool === "RAY" ? bx < ax : s.extendLeft;
  const extendRightSide = d.tool === "RAY" ? bx >= ax : s.extendRight;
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

function paintRectangle(ctx: Ctx, d: Drawing, g: DrawingGeometry, frame: OverlayFrame, width: number, colour: string, active: boolean): void {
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

function paintFibonacci(ctx: Ctx, d: Drawing, g: DrawingGeometry, scene: OverlayScene, colour: string, digits: number): void {
  if (g.x2 === undefined || g.y2 === undefined || d.p2 === undefined) return;
  const s = d.style;
  const leftX = Math.min(g.x1, g.x2);
  const from = s.extendLeft ? 0 : leftX;
  const to = s.extendRight ? scene.width : Math.max(Math.max(g.x1, g.x2), leftX + 40);
  const delta = d.p2.price - d.p1.price;
  const levels: { value: number; y: number; colour: string; price: number }[] = [];
  for (const level of s.fibLevels) {
    if (!level.enabled) continue;
    const price = s.fibReverse ? d.p1.price + delta * level.value : d.p2.price - delta * level.value;
    const y = scene.toY(price);
    if (y !== null) levels.push({ value: level.value, y, colour: level.color, price });
  }
  levels.sort((a, b) => a.value - b.value);
  if (s.fillEnabled) {
    for (let i = 1; i < levels.length; i++) {
      const a = levels[i - 1];
      const b = levels[i];
      if (a === undefined || b === undefined) continue;
      ctx.fillStyle = withOpacity(b.colour, s.fillOpacity);
      ctx.fillRect(from, Math.min(a.y, b.y), to - from, Math.abs(b.y - a.y));
    }
  }
  if (s.fibShowTrendLine) {
    ctx.strokeStyle = withOpacity(colour, 0.65 * s.lineOpacity);
    ctx.lineWidth = 1;
    ctx.setLineDash([4, 4]);
    segment(ctx, g.x1, g.y1, g.x2, g.y2);
  }
  ctx.font = fontOf(s);
  for (const level of levels) {
    stroke(ctx, s, level.colour);
    segment(ctx, from, level.y, to, level.y);
    if (!s.fibShowLevels && !s.fibShowPrices) continue;
    const price = formatPrice(level.price, digits);
    const text = s.fibShowLevels && s.fibShowPrices ? `${level.value} (${price})` : s.fibShowLevels ? String(level.value) : price;
    ctx.fillStyle = withOpacity(level.colour, s.lineOpacity);
    ctx.textBaseline = "bottom";
    ctx.textAlign = s.textHAlign === "right" ? "right" : s.textHAlign === "center" ? "center" : "left";
    const x = s.textHAlign === "right" ? to - 4 : s.textHAlign === "center" ? (from + to) / 2 : from + 4;
    ctx.fillText(text, x, level.y - 1);
  }
  ctx.setLineDash([]);
  ctx.textBaseline = "alphabetic";
}

function paintText(ctx: Ctx, d: Drawing, g: DrawingGeometry, colour: string, selected: boolean): void {
  const s = d.style;
  const box = measureTextBox(d);
  const x = g.x1;
  const y = g.y1 - box.height;
  roundRect(ctx, x, y, box.width, box.height, 5);
  if (s.fillEnabled) {
    ctx.fillStyle = withOpacity(s.fillColor, s.fillOpacity);
    ctx.fill();
  }
  if (s.textBorder || selected) {
    ctx.strokeStyle = selected ? HANDLE_SELECTED : withOpacity(colour, s.lineOpacity);
    ctx.lineWidth = selected ? 2 : Math.min(2, s.lineWidth);
    ctx.setLineDash([]);
    ctx.stroke();
  }
  ctx.font = fontOf(s);
  ctx.fillStyle = s.textColor;
  ctx.textBaseline = "top";
  const lh = lineHeight(s);
  ctx.textAlign = s.textHAlign === "right" ? "right" : s.textHAlign === "center" ? "center" : "left";
  const tx = s.textHAlign === "right" ? x + box.width - 8 : s.textHAlign === "center" ? x + box.width / 2 : x + 8;
  textLines(d).forEach((line, i) => ctx.fillText(line, tx, y + 5 + i * lh));
  ctx.textBaseline = "alphabetic";
}

const groupedInt = (n: number) => String(Math.abs(n)).replace(/\B(?=(\d{3})+(?!\d))/g, ",");
const signedDollars = (x: number) => `${x < 0 ? "-" : "+"}$${formatMoney(Math.abs(x))}`;

function paintPosition(ctx: Ctx, d: Drawing, g: DrawingGeometry, frame: OverlayFrame, scene: OverlayScene, active: boolean, hovered: boolean): void {
  if (g.x2 === undefined || g.y2 === undefined || g.y3 === undefined || d.p2 === undefined) return;
  const s = d.style;
  const left = Math.min(g.x1, g.x2);
  const width = Math.max(24, Math.abs(g.x2 - g.x1));
  ctx.fillStyle = withOpacity(s.profitColor, s.fillOpacity);
  ctx.fillRect(left, Math.min(g.y1, g.y2), width, Math.abs(g.y2 - g.y1));
  ctx.fillStyle = withOpacity(s.stopColor, s.fillOpacity);
  ctx.fillRect(left, Math.min(g.y1, g.y3), width, Math.abs(g.y3 - g.y1));
  const newest = frame.bars[frame.bars.length - 1];
  const last = frame.lastPrice > 0 ? frame.lastPrice : (newest?.close ?? 0);
  const long = d.tool === "LONG_POSITION";
  const entry = d.p1.price;
  const isLive = last > 0 && newest !== undefined && newest.time >= d.p1.time;
  const openPoints = frame.pointSize > 0 ? ((long ? 1 : -1) * (last - entry)) / frame.pointSize : 0;
  if (isLive && d.p3 !== undefined) {
    const lo = Math.min(d.p2.price, d.p3.price);
    const hi = Math.max(d.p2.price, d.p3.price);
    const y = scene.toY(Math.min(hi, Math.max(lo, last)));
    if (y !== null && Math.abs(y - g.y1) >= 1) {
      ctx.fillStyle = withOpacity(openPoints >= 0 ? s.profitColor : s.stopColor, Math.min(1, s.fillOpacity + 0.14));
      ctx.fillRect(left, Math.min(g.y1, y), width, Math.abs(y - g.y1));
    }
  }
  if (active || hovered) {
    ctx.lineWidth = 1;
    ctx.setLineDash([]);
    ctx.strokeStyle = s.profitColor;
    ctx.strokeRect(left, Math.min(g.y1, g.y2), width, Math.abs(g.y2 - g.y1));
    ctx.strokeStyle = s.stopColor;
    ctx.strokeRect(left, Math.min(g.y1, g.y3), width, Math.abs(g.y3 - g.y1));
  }
  const cx = left + width / 2;
  const side = long ? "BUY" : "SELL";
  const lots = s.positionLots;
  const money = (price: number) => moneyAtTarget(side, lots, entry, price, frame.tickSize, frame.tickValue);
  if (showsStats(d, active || hovered) && d.p3 !== undefined) {
    const full = s.stats === "full";
    const zone = (name: string, price: number) => {
      let text = `${name}: ${formatPrice(price, frame.digits)}`;
      if (full) {
        const pct = entry === 0 ? 0 : (Math.abs(price - entry) / entry) * 100;
        const pts = frame.pointSize > 0 ? groupedInt(Math.round(Math.abs(price - entry) / frame.pointSize)) : "-";
        text += ` (${pct.toFixed(3)}%) ${pts} pts`;
      }
      return lots > 0 ? `${text}, ${signedDollars(money(price))}` : text;
    };
    const box = (text: string, y: number, colour: string) => {
      const w = labelWidth(ctx, text);
      const x = Math.min(Math.max(4, cx - w / 2), scene.width - w - 4);
      labelBox(ctx, x, y, text, colour, contrastText(colour));
    };
    const targetAbove = g.y2 < g.y3;
    box(zone("Target", d.p2.price), targetAbove ? g.y2 - 23 : g.y2 + 4, s.profitColor);
    box(zone("Stop", d.p3.price), targetAbove ? g.y3 + 4 : g.y3 - 23, s.stopColor);
    const parts: string[] = [];
    if (isLive) {
      const pts = Math.round(openPoints);
      parts.push(`Open P&L: ${pts >= 0 ? "+" : "-"}${groupedInt(pts)} pts${lots > 0 ? `, ${signedDollars(money(last))}` : ""}`);
    } else if (full) {
      parts.push(`${long ? "Long" : "Short"} @ ${formatPrice(entry, frame.digits)}`);
    }
    if (full && lots > 0) parts.push(`Qty ${lots.toFixed(2)}`);
    const reward = Math.abs(d.p2.price - entry);
    const risk = Math.abs(entry - d.p3.price);
    parts.push(`R:R ${reward > 0 && risk > 0 ? (Math.round((reward / risk) * 100) / 100).toFixed(2) : "-"}`);
    const text = parts.join("  ·  ");
    const w = labelWidth(ctx, text);
    const x = Math.min(Math.max(4, cx - w / 2), scene.width - w - 4);
    ctx.font = LABEL_FONT;
    ctx.fillStyle = STATS_FILL;
    roundRect(ctx, x, g.y1 - 30, w, 19, 4);
    ctx.fill();
    ctx.fillStyle = "#f8fafc";
    ctx.textAlign = "left";
    ctx.fillText(text, x + 6, g.y1 - 30 + 13);
  }
  if (active) {
    handle(ctx, left, g.y1, 5, HANDLE_SELECTED);
    handle(ctx, g.x2, g.y1, 5, HANDLE_SELECTED);
    handle(ctx, cx, g.y2, 5, "#22c55e");
    handle(ctx, cx, g.y3, 5, "#ef4444");
  }
}

function paintDrawing(ctx: Ctx, d: Drawing, g: DrawingGeometry, frame: OverlayFrame, scene: OverlayScene, selected: boolean, hovered: boolean): void {
  const s = d.style;
  const colour = s.color === "" ? DEFAULT_DRAWING_COLOR : s.color;
  const { width, height } = scene;
  switch (d.tool) {
    case "VLINE":
      stroke(ctx, s, colour);
      segment(ctx, g.x1, 0, g.x1, height);
      if (s.label !== "") {
        // Turned to read upwards along the line, its end 8 pixels below the top.
        ctx.save();
        ctx.translate(g.x1, 8);
        ctx.rotate(-Math.PI / 2);
        ctx.font = fontOf(s);
        const w = Math.max(...s.label.split("\n").map((l) => ctx.measureText(l).width));
        label(ctx, s, -w / 2, 0);
        ctx.restore();
      }
      break;
    case "HLINE":
    case "HRAY": {
      stroke(ctx, s, colour);
      segment(ctx, d.tool === "HLINE" ? 0 : g.x1, g.y1, width, g.y1);
      if (s.showPriceLabels) {
        const text = formatPrice(d.p1.price, frame.digits);
        const w = labelWidth(ctx, text);
        labelBox(ctx, Math.max(8, width - w - 4), g.y1 - 9.5, text, colour, contrastText(colour));
      }
      if (s.label !== "") {
        const start = d.tool === "HLINE" ? 0 : g.x1;
        const priceBox = s.showPriceLabels ? labelWidth(ctx, formatPrice(d.p1.price, frame.digits)) + 8 : 0;
        ctx.font = fontOf(s);
        const half = Math.max(...s.label.split("\n").map((l) => ctx.measureText(l).width)) / 2;
        const x = s.textHAlign === "left" ? start + 8 + half : s.textHAlign === "center" ? (start + width) / 2 : width - 8 - priceBox - half;
        label(ctx, s, x, g.y1);
      }
      break;
    }
    case "PEN":
    case "PATH": {
      const pts = g.points ?? [];
      if (pts.length < 2) break;
      stroke(ctx, s, colour);
      ctx.lineJoin = "round";
      ctx.lineCap = "round";
      ctx.beginPath();
      const first = pts[0];
      if (first) ctx.moveTo(first.x, first.y);
      if (d.tool === "PEN") {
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
      break;
    }
    case "TEXT":
      paintText(ctx, d, g, colour, selected);
      break;
    case "CIRCLE":
      if (g.x2 !== undefined && g.y2 !== undefined) {
        ctx.beginPath();
        ctx.arc(g.x1, g.y1, Math.hypot(g.x2 - g.x1, g.y2 - g.y1), 0, Math.PI * 2);
        if (s.fillEnabled) {
          ctx.fillStyle = withOpacity(s.fillColor, s.fillOpacity);
          ctx.fill();
        }
        stroke(ctx, s, colour);
        ctx.stroke();
      }
      break;
    case "PARALLEL_CHANNEL":
    case "REGRESSION": {
      const edges = g.edges;
      if (edges === undefined) break;
      const [a, b] = edges;
      const twoLines = d.tool === "REGRESSION" || d.p3 !== undefined;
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
      break;
    }
    case "RECTANGLE":
      paintRectangle(ctx, d, g, frame, width, colour, selected || hovered);
      break;
    case "FIBONACCI":
      paintFibonacci(ctx, d, g, scene, colour, frame.digits);
      break;
    case "LONG_POSITION":
    case "SHORT_POSITION":
      paintPosition(ctx, d, g, frame, scene, selected, hovered);
      break;
    case "TRENDLINE":
    case "EXTENDED_LINE":
    case "RAY":
      paintLine(ctx, d, g, frame, width, colour, selected || hovered);
      break;
  }
  ctx.setLineDash([]);
  const ownHandles = d.tool === "RECTANGLE" || d.tool === "LONG_POSITION" || d.tool === "SHORT_POSITION";
  if (selected && !ownHandles) {
    const r = d.tool === "PEN" ? 4.5 : 5.5;
    handle(ctx, d.tool === "HLINE" ? width / 2 : g.x1, g.y1, r, HANDLE_SELECTED);
    if (g.x2 !== undefined && g.y2 !== undefined && d.tool !== "TEXT") handle(ctx, g.x2, g.y2, r, HANDLE_SELECTED);
  }
}

const CULL_MARGIN_PX = 80;

/** A drawing wholly left or right of the plot, which painting would only clip away. */
function offScreen(d: Drawing, g: DrawingGeometry, width: number): boolean {
  if (d.tool === "HLINE" || d.tool === "RAY" || d.tool === "EXTENDED_LINE" || d.style.extendLeft || d.style.extendRight) return false;
  let min = g.x1;
  let max = d.tool === "HRAY" ? Infinity : g.x1;
  const take = (x: number) => {
    min = Math.min(min, x);
    max = Math.max(max, x);
  };
  if (g.x2 !== undefined) take(g.x2);
  for (const p of g.points ?? []) take(p.x);
  for (const e of g.edges ?? []) {
    take(e[0]);
    take(e[2]);
  }
  if (g.textWidth !== undefined) take(g.x1 + g.textWidth);
  if (d.tool === "CIRCLE" && g.x2 !== undefined && g.y2 !== undefined) {
    const r = Math.hypot(g.x2 - g.x1, g.y2 - g.y1);
    take(g.x1 - r);
    take(g.x1 + r);
  }
  if (d.tool === "LONG_POSITION" || d.tool === "SHORT_POSITION") take(min + 24);
  return max < -CULL_MARGIN_PX || min > width + CULL_MARGIN_PX;
}

const readsLastPrice = (d: Drawing) => d.tool === "LONG_POSITION" || d.tool === "SHORT_POSITION";

// Beyond the culling margin and the 24 pixels a position box is at least wide, with room.
const TIME_CULL_MARGIN_PX = 200;

/**
 * The earliest and latest anchor time of a drawing that `offScreen` places by its anchors
 * alone (to within 24 pixels), else null: a drawing whose times all lie outside the view's
 * times, widened by a margin, is culled there anyway, so its geometry is never needed.
 */
function anchorTimes(d: Drawing): readonly [number, number] | null {
  if (d.style.extendLeft || d.style.extendRight) return null;
  switch (d.tool) {
    case "TRENDLINE":
    case "RECTANGLE":
    case "FIBONACCI":
    case "VLINE":
    case "PARALLEL_CHANNEL":
    case "REGRESSION":
    case "LONG_POSITION":
    case "SHORT_POSITION":
    case "PEN":
    case "PATH": {
      let lo = d.p1.time;
      let hi = d.p1.time;
      const take = (t: number) => {
        if (t < lo) lo = t;
        if (t > hi) hi = t;
      };
      if (d.p2 !== undefined) take(d.p2.time);
      if (d.p3 !== undefined) take(d.p3.time);
      for (const p of d.points ?? []) take(p.time);
      return [lo, hi];
    }
    default:
      return null;
  }
}

/** The drawings of one part shown on a symbol and timeframe, with their anchor times. */
interface Shown {
  drawings: readonly Drawing[];
  symbol: string;
  timeframe: string;
  list: Drawing[];
  /** Earliest and latest anchor time per drawing of `list`; NaN when not culled by time. */
  spans: Float64Array;
}

/**
 * The drawings of one chart, in two parts: position drawings read the last price and change
 * with every tick, the others only when they or the view change. Each part keeps its own
 * picture, so a tick repaints the position drawings alone.
 */
export class DrawingsLayer implements OverlayLayer {
  /** Drawings painted by the last full paint, and full paints so far: for the benchmarks. */
  painted = 0;
  paints = 0;
  private shownCache: Shown | null = null;

  constructor(private readonly part: "still" | "live") {}

  private mine(d: Drawing): boolean {
    return readsLastPrice(d) === (this.part === "live");
  }

  /** This part's drawings on the frame's symbol and timeframe, kept while those stay. */
  private shown(f: OverlayFrame): Shown {
    const known = this.shownCache;
    if (known !== null && known.drawings === f.drawings && known.symbol === f.activeSymbol && known.timeframe === f.timeframe) return known;
    const list = f.drawings.filter((d) => this.mine(d) && isDrawingShownOn(d, f.activeSymbol, f.timeframe));
    const spans = new Float64Array(2 * list.length);
    list.forEach((d, i) => {
      const span = anchorTimes(d);
      spans[2 * i] = span === null ? Number.NaN : span[0];
      spans[2 * i + 1] = span === null ? Number.NaN : span[1];
    });
    const shown = { drawings: f.drawings, symbol: f.activeSymbol, timeframe: f.timeframe, list, spans };
    this.shownCache = shown;
    return shown;
  }

  key(frame: OverlayFrame): string | null {
    const f = frame;
    if (f.hideAllDrawings || f.drawings.length === 0) return "none";
    const live = this.part === "live" && this.shown(f).list.length > 0;
    return `${identity(f.drawings)}|${f.selectedDrawingId ?? ""}|${f.hoveredDrawingId ?? ""}|${f.activeSymbol}|${f.timeframe}|${f.digits}|${identity(f.bars)}|${live ? f.lastPrice : ""}`;
  }

  paint(ctx: CanvasRenderingContext2D, frame: OverlayFrame, scene: OverlayScene): void {
    const f = frame;
    this.painted = 0;
    this.paints++;
    if (f.hideAllDrawings) return;
    const ts = scene.chart.timeScale();
    const coordinates: TimeCoordinates = {
      timeToCoordinate: (t) => ts.timeToCoordinate(t as never),
      logicalToCoordinate: (l) => ts.logicalToCoordinate(l as never),
    };
    const { list, spans } = this.shown(f);
    // The times at the view's edges, widened: drawings wholly before or after them get no
    // geometry (a 1-second slack covers the rounding of the times).
    const fromLogical = ts.coordinateToLogical(-TIME_CULL_MARGIN_PX);
    const toLogical = ts.coordinateToLogical(scene.width + TIME_CULL_MARGIN_PX);
    const from = fromLogical === null ? null : logicalToTime(f.bars, f.stepSec, fromLogical);
    const to = toLogical === null ? null : logicalToTime(f.bars, f.stepSec, toLogical);
    let inView = list;
    if (from !== null && to !== null) {
      inView = [];
      for (let i = 0; i < list.length; i++) {
        const lo = spans[2 * i] as number;
        const hi = spans[2 * i + 1] as number;
        if (hi < from - 1 || lo > to + 1) continue;
        inView.push(list[i] as Drawing);
      }
    }
    const geometry = screenGeometryList(coordinates, scene.series, inView, f.activeSymbol, f.timeframe, f.bars, f.stepSec, measureTextBox);
    // The geometry comes in drawing order, without the drawings that have none.
    let at = 0;
    for (const g of geometry) {
      while (at < inView.length && (inView[at] as Drawing).id !== g.id) at++;
      const d = inView[at++];
      if (d === undefined) break;
      if (offScreen(d, g, scene.width)) continue;
      paintDrawing(ctx, d, g, f, scene, d.id === f.selectedDrawingId, d.id === f.hoveredDrawingId);
      this.painted++;
    }
  }
}
