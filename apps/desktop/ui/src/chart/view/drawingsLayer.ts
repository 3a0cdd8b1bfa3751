// The user's drawings on the overlay: each tool painted from its screen geometry. The layer
// answers a key that changes only with what it paints, so the overlay reuses its picture
// while quotes tick and the view stands still.
import type { Drawing, DrawingStyle } from "../model/drawing";
import { isDrawingShownOn } from "../model/drawing";
import { screenGeometryList, type DrawingGeometry, type TimeCoordinates } from "../model/geometry";
import { formatPrice } from "../../terminal/numbers";
import type { OverlayFrame, OverlayLayer, OverlayScene } from "./overlay";
import {
  DEFAULT_DRAWING_COLOR,
  HANDLE_SELECTED,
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

function measureTextBox(d: Drawing): { width: number; height: number } {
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

function paintLine(ctx: Ctx, d: Drawing, g: DrawingGeometry, width: number, colour: string, digits: number): void {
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
}

function paintRectangle(ctx: Ctx, d: Drawing, g: DrawingGeometry, width: number, colour: string): void {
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

function paintPosition(ctx: Ctx, d: Drawing, g: DrawingGeometry, frame: OverlayFrame, scene: OverlayScene): void {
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
  if (last > 0 && newest !== undefined && newest.time >= d.p1.time && d.p3 !== undefined) {
    const lo = Math.min(d.p2.price, d.p3.price);
    const hi = Math.max(d.p2.price, d.p3.price);
    const clamped = Math.min(hi, Math.max(lo, last));
    const y = scene.toY(clamped);
    const long = d.tool === "LONG_POSITION";
    const open = (long ? 1 : -1) * (clamped - d.p1.price);
    if (y !== null && Math.abs(y - g.y1) >= 1) {
      ctx.fillStyle = withOpacity(open >= 0 ? s.profitColor : s.stopColor, Math.min(1, s.fillOpacity + 0.14));
      ctx.fillRect(left, Math.min(g.y1, y), width, Math.abs(y - g.y1));
    }
  }
}

function paintDrawing(ctx: Ctx, d: Drawing, g: DrawingGeometry, frame: OverlayFrame, scene: OverlayScene, selected: boolean): void {
  const s = d.style;
  const colour = s.color === "" ? DEFAULT_DRAWING_COLOR : s.color;
  const { width, height } = scene;
  switch (d.tool) {
    case "VLINE":
      stroke(ctx, s, colour);
      segment(ctx, g.x1, 0, g.x1, height);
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
      paintRectangle(ctx, d, g, width, colour);
      break;
    case "FIBONACCI":
      paintFibonacci(ctx, d, g, scene, colour, frame.digits);
      break;
    case "LONG_POSITION":
    case "SHORT_POSITION":
      paintPosition(ctx, d, g, frame, scene);
      break;
    case "TRENDLINE":
    case "EXTENDED_LINE":
    case "RAY":
      paintLine(ctx, d, g, width, colour, frame.digits);
      break;
  }
  ctx.setLineDash([]);
  if (selected) {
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

/**
 * The drawings of one chart, in two parts: position drawings read the last price and change
 * with every tick, the others only when they or the view change. Each part keeps its own
 * picture, so a tick repaints the position drawings alone.
 */
export class DrawingsLayer implements OverlayLayer {
  /** Drawings painted by the last full paint: for the benchmarks. */
  painted = 0;

  constructor(private readonly part: "still" | "live") {}

  private mine(d: Drawing): boolean {
    return readsLastPrice(d) === (this.part === "live");
  }

  key(frame: OverlayFrame): string | null {
    const f = frame;
    if (f.hideAllDrawings || f.drawings.length === 0) return "none";
    const live = this.part === "live" && f.drawings.some((d) => readsLastPrice(d) && isDrawingShownOn(d, f.activeSymbol, f.timeframe));
    return `${identity(f.drawings)}|${f.selectedDrawingId ?? ""}|${f.hoveredDrawingId ?? ""}|${f.activeSymbol}|${f.timeframe}|${f.digits}|${identity(f.bars)}|${live ? f.lastPrice : ""}`;
  }

  paint(ctx: CanvasRenderingContext2D, frame: OverlayFrame, scene: OverlayScene): void {
    const f = frame;
    this.painted = 0;
    if (f.hideAllDrawings) return;
    const ts = scene.chart.timeScale();
    const coordinates: TimeCoordinates = {
      timeToCoordinate: (t) => ts.timeToCoordinate(t as never),
      logicalToCoordinate: (l) => ts.logicalToCoordinate(l as never),
    };
    const geometry = screenGeometryList(coordinates, scene.series, f.drawings, f.activeSymbol, f.timeframe, f.bars, f.stepSec, measureTextBox);
    const byId = new Map(f.drawings.map((d) => [d.id, d]));
    for (const g of geometry) {
      const d = byId.get(g.id);
      if (d === undefined || !this.mine(d) || offScreen(d, g, scene.width)) continue;
      paintDrawing(ctx, d, g, f, scene, d.id === f.selectedDrawingId);
      this.painted++;
    }
  }
}
