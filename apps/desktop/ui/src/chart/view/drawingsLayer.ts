// The user's drawings, and the followed mentors' under them, on the overlay: each painted by
// its tool from its screen geometry. The layer answers a key that changes only with what it
// paints, so the overlay reuses its picture while quotes tick and the view stands still.
import type { Drawing } from "../model/drawing";
import { isDrawingShownOn } from "../model/drawing";
import { logicalToTime, type DrawingGeometry, type TimeCoordinates } from "../model/geometry";
import { screenGeometryList } from "../model/screenGeometry";
import { drawingToolDef } from "../tools/registry";
import { anchorHandles } from "../tools/shared/paint";
import { measureTextBox } from "../tools/text";
import type { OverlayFrame, OverlayLayer, OverlayScene } from "./overlay";
import { DEFAULT_DRAWING_COLOR, roundRect, type Ctx } from "./paint";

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

function paintDrawing(ctx: Ctx, d: Drawing, g: DrawingGeometry, frame: OverlayFrame, scene: OverlayScene, selected: boolean, hovered: boolean): void {
  const colour = d.style.color === "" ? DEFAULT_DRAWING_COLOR : d.style.color;
  const def = drawingToolDef(d.tool);
  def?.paint(d, g, { ctx, frame, scene, colour, selected, hovered });
  ctx.setLineDash([]);
  if (!selected) return;
  if (def?.handles !== undefined) def.handles(ctx, g, scene);
  else anchorHandles(ctx, g);
}

const CULL_MARGIN_PX = 80;
const MENTOR_TEXT_LEFT_MARGIN_PX = 320;
/** Above this many mentor drawings in view their handle badges would only clutter the chart. */
export const MENTOR_BADGE_LIMIT = 40;
const MENTOR_BADGE_FONT = "600 10px system-ui, sans-serif";
const MENTOR_BADGE_COLOR = "#8b5cf6";

const badgeWidths = new Map<string, number>();
function badgeTextWidth(ctx: Ctx, text: string): number {
  let w = badgeWidths.get(text);
  if (w === undefined) {
    if (badgeWidths.size > 200) badgeWidths.clear();
    w = ctx.measureText(text).width;
    badgeWidths.set(text, w);
  }
  return w;
}

/** "@handle" in a small violet box above the drawing's first anchor; the text is canvas text only. */
function paintMentorBadge(ctx: Ctx, d: Drawing, g: DrawingGeometry, width: number): void {
  const handle = typeof d.mentorHandle === "string" ? d.mentorHandle : "";
  if (handle === "") return;
  const text = `@${handle}`;
  ctx.font = MENTOR_BADGE_FONT;
  const w = badgeTextWidth(ctx, text) + 10;
  const anchorX = d.tool === "HLINE" ? 6 : g.x1;
  const x = Math.min(Math.max(2, anchorX + 4), width - w - 2);
  const y = Math.max(2, g.y1 - 19);
  ctx.save();
  ctx.globalAlpha = 0.9;
  ctx.fillStyle = MENTOR_BADGE_COLOR;
  roundRect(ctx, x, y, w, 15, 4);
  ctx.fill();
  ctx.restore();
  ctx.fillStyle = "#ffffff";
  ctx.textAlign = "left";
  ctx.textBaseline = "middle";
  ctx.fillText(text, x + 5, y + 7.5);
}

const SHARED_BADGE_COLOR = "#8b5cf6";

/** A violet disc with a broadcast mark beside the first anchor of a drawing shared with followers. */
function paintSharedBadge(ctx: Ctx, d: Drawing, g: DrawingGeometry, width: number): void {
  const anchorX = d.tool === "HLINE" ? 12 : g.x1;
  const x = Math.min(Math.max(9, anchorX + 10), width - 9);
  const y = Math.max(9, g.y1 - 13);
  ctx.setLineDash([]);
  ctx.beginPath();
  ctx.arc(x, y, 7, 0, 2 * Math.PI);
  ctx.fillStyle = SHARED_BADGE_COLOR;
  ctx.fill();
  ctx.lineWidth = 1.5;
  ctx.strokeStyle = "#0b0f17";
  ctx.stroke();
  ctx.beginPath();
  ctx.arc(x, y, 1.4, 0, 2 * Math.PI);
  ctx.fillStyle = "#ffffff";
  ctx.fill();
  ctx.lineWidth = 1.1;
  ctx.strokeStyle = "#ffffff";
  for (const r of [3, 5]) {
    ctx.beginPath();
    ctx.arc(x, y, r, -Math.PI / 4, Math.PI / 4);
    ctx.stroke();
    ctx.beginPath();
    ctx.arc(x, y, r, (3 * Math.PI) / 4, (5 * Math.PI) / 4);
    ctx.stroke();
  }
}

/**
 * A drawing wholly left or right of the plot, which painting would only clip away. A mentor's
 * text counts as in view from further left, as its box may be wider than it measures here.
 */
function offScreen(d: Drawing, g: DrawingGeometry, width: number, leftMargin = CULL_MARGIN_PX): boolean {
  const def = drawingToolDef(d.tool);
  if (def?.spansWidth === true || d.style.extendLeft || d.style.extendRight) return false;
  const span = {
    min: g.x1,
    max: g.x1,
    take(x: number) {
      span.min = Math.min(span.min, x);
      span.max = Math.max(span.max, x);
    },
  };
  if (g.x2 !== undefined) span.take(g.x2);
  for (const p of g.points ?? []) span.take(p.x);
  for (const e of g.edges ?? []) {
    span.take(e[0]);
    span.take(e[2]);
  }
  if (g.textWidth !== undefined) span.take(g.x1 + g.textWidth);
  def?.widen?.(g, span);
  return span.max < -leftMargin || span.min > width + CULL_MARGIN_PX;
}

// Mentor drawings that always count as in view: their painted extent is not their anchors'.
const MENTOR_ALWAYS_IN_VIEW = new Set(["CIRCLE", "PARALLEL_CHANNEL", "REGRESSION", "RAY"]);

/**
 * A mentor drawing wholly above or below the pane by more than the margin (a text box's reach
 * is larger): up to 400 of them come from other users, so those out of sight are not painted.
 */
function mentorOutOfView(d: Drawing, g: DrawingGeometry, height: number): boolean {
  if (MENTOR_ALWAYS_IN_VIEW.has(d.tool) || d.tool === "VLINE") return false;
  const extended = d.style.extendLeft || d.style.extendRight || d.tool === "EXTENDED_LINE";
  if (extended && (d.tool === "TRENDLINE" || d.tool === "EXTENDED_LINE")) return false;
  let lo = g.y1;
  let hi = g.y1;
  for (const y of [g.y2, g.y3, ...(g.points ?? []).map((p) => p.y)]) {
    if (y === undefined) continue;
    lo = Math.min(lo, y);
    hi = Math.max(hi, y);
  }
  const margin = d.tool === "TEXT" ? 240 : CULL_MARGIN_PX;
  return hi < -margin || lo > height + margin;
}

const readsLastPrice = (d: Drawing) => drawingToolDef(d.tool)?.readsLastPrice === true;

// Beyond the culling margin and the 24 pixels a position box is at least wide, with room.
const TIME_CULL_MARGIN_PX = 200;

/**
 * The earliest and latest anchor time of a drawing that `offScreen` places by its anchors
 * alone (to within 24 pixels), else null: a drawing whose times all lie outside the view's
 * times, widened by a margin, is culled there anyway, so its geometry is never needed.
 */
function anchorTimes(d: Drawing): readonly [number, number] | null {
  if (d.style.extendLeft || d.style.extendRight) return null;
  if (drawingToolDef(d.tool)?.cullsByTime !== true) return null;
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

  /** "mentor": the followed mentors' drawings, never selected or hovered, with their badges. */
  constructor(private readonly part: "still" | "live" | "mentor") {}

  private mine(d: Drawing): boolean {
    return this.part === "mentor" || readsLastPrice(d) === (this.part === "live");
  }

  private source(f: OverlayFrame): readonly Drawing[] {
    return this.part === "mentor" ? f.mentorDrawings : f.drawings;
  }

  /** This part's drawings on the frame's symbol and timeframe, kept while those stay. */
  private shown(f: OverlayFrame): Shown {
    const known = this.shownCache;
    const drawings = this.source(f);
    if (known !== null && known.drawings === drawings && known.symbol === f.activeSymbol && known.timeframe === f.timeframe) return known;
    const list = drawings.filter((d) => this.mine(d) && isDrawingShownOn(d, f.activeSymbol, f.timeframe));
    const spans = new Float64Array(2 * list.length);
    list.forEach((d, i) => {
      const span = anchorTimes(d);
      spans[2 * i] = span === null ? Number.NaN : span[0];
      spans[2 * i + 1] = span === null ? Number.NaN : span[1];
    });
    const shown = { drawings, symbol: f.activeSymbol, timeframe: f.timeframe, list, spans };
    this.shownCache = shown;
    return shown;
  }

  key(frame: OverlayFrame): string | null {
    const f = frame;
    const drawings = this.source(f);
    if (f.hideAllDrawings || drawings.length === 0) return "none";
    const mentor = this.part === "mentor";
    const live = (this.part === "live" || (mentor && this.shown(f).list.some(readsLastPrice))) && this.shown(f).list.length > 0;
    const selected = mentor ? "" : `${f.selectedDrawingId ?? ""}|${f.hoveredDrawingId ?? ""}|${f.showSharedMarks ? 1 : 0}`;
    return `${identity(drawings)}|${selected}|${f.activeSymbol}|${f.timeframe}|${f.digits}|${identity(f.bars)}|${live ? f.lastPrice : ""}`;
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
    const mentor = this.part === "mentor";
    const badges: [Drawing, DrawingGeometry][] = [];
    // The geometry comes in drawing order, without the drawings that have none.
    let at = 0;
    for (const g of geometry) {
      while (at < inView.length && (inView[at] as Drawing).id !== g.id) at++;
      const d = inView[at++];
      if (d === undefined) break;
      const leftMargin = mentor && d.tool === "TEXT" ? MENTOR_TEXT_LEFT_MARGIN_PX : CULL_MARGIN_PX;
      if (offScreen(d, g, scene.width, leftMargin) || (mentor && mentorOutOfView(d, g, scene.height))) continue;
      paintDrawing(ctx, d, g, f, scene, !mentor && d.id === f.selectedDrawingId, !mentor && d.id === f.hoveredDrawingId);
      this.painted++;
      if (!mentor && f.showSharedMarks && d.shared === true) paintSharedBadge(ctx, d, g, scene.width);
      if (mentor && badges.length <= MENTOR_BADGE_LIMIT) badges.push([d, g]);
    }
    if (badges.length <= MENTOR_BADGE_LIMIT) for (const [d, g] of badges) paintMentorBadge(ctx, d, g, scene.width);
  }
}
