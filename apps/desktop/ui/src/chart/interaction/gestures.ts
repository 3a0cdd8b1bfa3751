// The gestures of the drawing tools as one state machine per chart view: creating with each
// tool, selecting, moving and reshaping, the measure, the magnet, right-click and the
// keyboard. It reads and changes the terminal store through the host and the chart through
// its chart space; it keeps the gesture state (draft, drag, measure, hover) the overlay paints.
import { roundTo } from "../../terminal/numbers";
import type { Timeframe } from "../../terminal/protocol";
import { allTimeframes, type AnchorPoint, type Drawing, type DrawingStyle, type DrawingTool } from "../model/drawing";
import type { DrawingPatch } from "../model/drawingHistory";
import { logicalToTime, screenGeometryList, simplifyStroke, type TextMeasure } from "../model/geometry";
import { hitTestDrawings, type DrawingHit, type HitPart } from "../model/hitTest";
import { logicalOf, magnetPoint, pointAt, shiftAnchor, type ChartPoint, type ChartSpace } from "./chartPoint";
import { ONE_CLICK_TOOLS, TWO_POINT_TOOLS, toolForCode, type ChartTool } from "./tools";

/** What the gestures read of the terminal store and call on it. */
export interface GestureHost {
  activeTool: ChartTool;
  magnetEnabled: boolean;
  hideAllDrawings: boolean;
  lockAllDrawings: boolean;
  drawings: readonly Drawing[];
  selectedDrawingId: string | null;
  activeSymbol: string;
  timeframe: Timeframe;
  stagedOrder: unknown;
  pastDrawings: readonly unknown[];
  futureDrawings: readonly unknown[];
  setActiveTool(tool: ChartTool): void;
  addDrawing(drawing: Drawing): void;
  selectDrawing(id: string | null): void;
  updateDrawing(id: string, patch: DrawingPatch, record?: boolean): void;
  removeDrawing(id: string): void;
  openDrawingSettings(id: string | null): void;
  clearStagedOrder(): void;
  undo(): void;
  redo(): void;
}

export interface GestureOptions {
  newDrawingStyle(tool: DrawingTool): DrawingStyle;
  measureText?: TextMeasure;
  now?: () => number;
  random?: () => number;
}

/** A pointer event as the gestures see it: container coordinates, in the first pane or not. */
export interface GesturePointer {
  x: number;
  y: number;
  button: number;
  shiftKey: boolean;
  /** Milliseconds, for double clicks. */
  time: number;
  /** Inside the first pane: only there does anything start. */
  inPane: boolean;
}

export interface GestureKey {
  code: string;
  key: string;
  altKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  repeat: boolean;
}

export type KeyOutcome = "none" | "handled" | "openIndicators" | "addAlert";

export interface Draft {
  tool: DrawingTool;
  p1: AnchorPoint;
  p2?: AnchorPoint;
  p3?: AnchorPoint;
  points?: AnchorPoint[];
  startX: number;
  startY: number;
  awaitingSecondClick: boolean;
  awaitingWidth: boolean;
  /** The freehand trail in screen positions, one per point. */
  trail?: { x: number; y: number }[];
}

export interface Measure {
  p1: AnchorPoint;
  p2: AnchorPoint;
  logical1: number;
  logical2: number;
  spanning: boolean;
}

export interface DrawingDrag {
  drawingId: string;
  tool: string;
  part: HitPart;
  vertexIndex?: number;
  originLogical: number;
  originPrice: number;
  originP1: AnchorPoint;
  originP2?: AnchorPoint;
  originP3?: AnchorPoint;
  originPoints?: AnchorPoint[];
  previewP1: AnchorPoint;
  previewP2?: AnchorPoint;
  previewP3?: AnchorPoint;
  previewPoints?: AnchorPoint[];
  moved: boolean;
}

export const CLICK_PX = 6;
export const DOUBLE_CLICK_MS = 400;
export const PATH_MAX_POINTS = 100;
export const PEN_MAX_POINTS = 300;
const PEN_STEP_PX = 1.5;
/** The id the draft is painted under. */
export const DRAFT_ID = "__draft__";

function randomBase36(random: () => number, n: number): string {
  let out = "";
  for (let i = 0; i < n; i++) out += Math.floor(random() * 36).toString(36);
  return out;
}

/** A fresh drawing id: "draw_", the clock in milliseconds, "_" and four random base-36 characters. */
export function newDrawingId(now: number = Date.now(), random: () => number = Math.random): string {
  return `draw_${now}_${randomBase36(random, 4)}`;
}

/** A new drawing of the active symbol and timeframe, shown on every timeframe, with its own style copy. */
export function newDrawing(tool: DrawingTool, p1: AnchorPoint, where: { symbol: string; timeframe: Timeframe }, style: DrawingStyle, id: string = newDrawingId()): Drawing {
  return {
    id,
    tool,
    symbol: where.symbol,
    createdTimeframe: where.timeframe,
    timeframes: allTimeframes(),
    locked: false,
    p1,
    style: { ...style, fibLevels: style.fibLevels.map((l) => ({ ...l })) },
  };
}

const anchor = (p: ChartPoint | AnchorPoint): AnchorPoint => ({ time: p.time, price: p.price });

const isPositionTool = (tool: string) => tool === "LONG_POSITION" || tool === "SHORT_POSITION";

/**
 * Entry, target and stop of a position drawn at `entry`: reward to risk 2 at a default
 * distance, or with the pointer's distance as the target and half of it as the stop.
 */
export function positionAnchors(space: ChartSpace, tool: "LONG_POSITION" | "SHORT_POSITION", entry: ChartPoint, pointer: ChartPoint | null) {
  const point = space.pointSize;
  const endLogical = logicalOf(space, entry.time);
  let end = endLogical === null ? entry.time + 16 * space.stepSec : (logicalToTime(space.bars, space.stepSec, endLogical + 16) ?? entry.time + 16 * space.stepSec);
  let target: number;
  let stop: number;
  const sign = tool === "LONG_POSITION" ? 1 : -1;
  if (pointer !== null && Math.abs(pointer.price - entry.price) > 5 * point) {
    const d = Math.abs(pointer.price - entry.price);
    target = entry.price + sign * d;
    stop = entry.price - (sign * d) / 2;
    if (pointer.time !== entry.time) end = pointer.time;
  } else {
    const d = Math.max(50 * point, 0.002 * entry.price);
    target = entry.price + sign * 2 * d;
    stop = entry.price - sign * d;
  }
  const round = (v: number) => roundTo(v, space.digits);
  return { p1: anchor(entry), p2: { time: end, price: round(target) }, p3: { time: end, price: round(stop) } };
}

/** The price of the line p1–p2 at a logical index, interpolated in logical index. */
function linePriceAt(space: ChartSpace, p1: AnchorPoint, p2: AnchorPoint, logical: number): number {
  const l1 = logicalOf(space, p1.time);
  const l2 = logicalOf(space, p2.time);
  if (l1 === null || l2 === null || l1 === l2) return p1.price;
  return p1.price + ((logical - l1) / (l2 - l1)) * (p2.price - p1.price);
}

/** p3 of a channel: at p1's time, p1's price plus the pointer's offset from the line p1–p2. */
function channelWidthPoint(space: ChartSpace, p1: AnchorPoint, p2: AnchorPoint, pointer: ChartPoint): AnchorPoint {
  const offset = pointer.price - linePriceAt(space, p1, p2, pointer.logical);
  return { time: p1.time, price: roundTo(p1.price + offset, space.digits) };
}

export class DrawingGestures {
  draft: Draft | null = null;
  drag: DrawingDrag | null = null;
  measure: Measure | null = null;
  hoverPoint: ChartPoint | null = null;
  magnetSnapPoint: ChartPoint | null = null;
  hoveredDrawingId: string | null = null;
  private hoveredPart: HitPart | null = null;
  /** The last pointer position over the chart stage, for pasting; null once it left. */
  lastPointer: { x: number; y: number } | null = null;
  private lastDrawingPress: { id: string; time: number; x: number; y: number } | null = null;
  private lastPathClick: { time: number; x: number; y: number } | null = null;
  private draftStyle: { tool: DrawingTool; style: DrawingStyle } | null = null;
  private readonly now: () => number;
  private readonly random: () => number;

  constructor(
    private readonly host: () => GestureHost,
    private readonly space: () => ChartSpace,
    private readonly options: GestureOptions,
  ) {
    this.now = options.now ?? (() => Date.now());
    this.random = options.random ?? Math.random;
  }

  // ---- what the overlay and the view read ----------------------------------------------------

  /** Whether the overlay input layer takes pointer events from the chart now. */
  takesPointer(): boolean {
    const h = this.host();
    return h.activeTool !== "CROSSHAIR" || this.hoveredDrawingId !== null || this.drag !== null || this.draft !== null || this.measure?.spanning === true;
  }

  cursor(): string | null {
    const h = this.host();
    if (this.drag !== null) return this.drag.part === "body" ? "grabbing" : "crosshair";
    if (h.activeTool !== "CROSSHAIR") return "crosshair";
    if (this.hoveredDrawingId === null || this.hoveredPart === null) return null;
    const d = h.drawings.find((x) => x.id === this.hoveredDrawingId);
    if (d?.locked === true) return "not-allowed";
    switch (this.hoveredPart) {
      case "pos_entry":
      case "pos_tp":
      case "pos_sl":
      case "edge_y1":
      case "edge_y2":
        return "ns-resize";
      case "pos_right":
      case "edge_x1":
      case "edge_x2":
        return "ew-resize";
      case "body":
        return "grab";
      default:
        return "pointer";
    }
  }

  /** The drawings as painted: the dragged one at its preview, the draft on top. */
  paintedDrawings(list: readonly Drawing[]): readonly Drawing[] {
    const drag = this.drag;
    let out = list;
    if (drag !== null) {
      out = list.map((d) => (d.id === drag.drawingId ? this.previewOf(d, drag) : d));
    }
    const draft = this.draftDrawing();
    return draft === null ? out : [...out, draft];
  }

  /** The drawing being created, as a record to paint; none while drawings are hidden. */
  draftDrawing(): Drawing | null {
    const draft = this.draft;
    const h = this.host();
    if (draft === null || h.hideAllDrawings) return null;
    const d: Drawing = {
      ...this.record(draft.tool, draft.p1),
      id: DRAFT_ID,
      timeframes: [h.timeframe],
    };
    if (draft.p2 !== undefined) d.p2 = draft.p2;
    if (draft.p3 !== undefined) d.p3 = draft.p3;
    if (draft.points !== undefined) {
      const points = draft.tool === "PATH" && this.hoverPoint !== null ? [...draft.points, anchor(this.hoverPoint)] : draft.points;
      d.points = points;
    }
    return d;
  }

  private previewOf(d: Drawing, drag: DrawingDrag): Drawing {
    const next: Drawing = { ...d, p1: drag.previewP1 };
    if (drag.previewP2 !== undefined) next.p2 = drag.previewP2;
    if (drag.previewP3 !== undefined) next.p3 = drag.previewP3;
    if (drag.previewPoints !== undefined) next.points = drag.previewPoints;
    return next;
  }

  /** The tool or symbol changed: whatever was under way is dropped. */
  reset(): void {
    this.draft = null;
    this.hoverPoint = null;
    this.magnetSnapPoint = null;
    this.measure = null;
    this.lastPathClick = null;
  }

  /** The pointer left the overlay input layer. */
  leave(): void {
    this.magnetSnapPoint = null;
    if (this.draft === null) this.hoverPoint = null;
    this.hoveredDrawingId = null;
    this.hoveredPart = null;
    this.lastPointer = null;
  }

  // ---- points ------------------------------------------------------------------------------

  private point(e: GesturePointer, magnet: boolean): ChartPoint | null {
    const space = this.space();
    const raw = pointAt(space, e.x, e.y);
    if (raw === null) return null;
    if (!magnet || !this.host().magnetEnabled) return raw;
    return magnetPoint(space, raw, e.y) ?? raw;
  }

  /** The point for a creating tool's anchor, remembering where the magnet pulled it. */
  private anchorPoint(e: GesturePointer, tool: ChartTool): ChartPoint | null {
    const magnet = tool !== "PEN" && tool !== "MEASURE";
    const raw = pointAt(this.space(), e.x, e.y);
    if (raw === null) {
      this.magnetSnapPoint = null;
      return null;
    }
    const snapped = magnet && this.host().magnetEnabled ? magnetPoint(this.space(), raw, e.y) : null;
    this.magnetSnapPoint = snapped;
    return snapped ?? raw;
  }

  private record(tool: DrawingTool, p1: AnchorPoint): Drawing {
    const h = this.host();
    if (this.draftStyle?.tool !== tool) this.draftStyle = { tool, style: this.options.newDrawingStyle(tool) };
    return newDrawing(tool, p1, { symbol: h.activeSymbol, timeframe: h.timeframe }, this.draftStyle.style, newDrawingId(this.now(), this.random));
  }

  private create(draft: Pick<Draft, "tool" | "p1" | "p2" | "p3" | "points">): void {
    const h = this.host();
    const d = this.record(draft.tool, draft.p1);
    if (draft.p2 !== undefined) d.p2 = draft.p2;
    if (draft.p3 !== undefined) d.p3 = draft.p3;
    if (draft.points !== undefined) {
      d.points = draft.points;
      d.p1 = draft.points[0] ?? draft.p1;
    }
    this.draft = null;
    this.lastPathClick = null;
    this.magnetSnapPoint = null;
    this.hoverPoint = null;
    this.draftStyle = null;
    h.addDrawing(d);
    h.setActiveTool("CROSSHAIR");
  }

  private finishPath(): boolean {
    const draft = this.draft;
    const points = draft?.tool === "PATH" ? draft.points : undefined;
    if (draft === null || points === undefined || points.length < 2) return false;
    this.create({ tool: "PATH", p1: draft.p1, points });
    return true;
  }

  // ---- pointer -----------------------------------------------------------------------------

  /** A pointer-down on the chart stage; true when the gesture takes it from the chart. */
  down(e: GesturePointer): boolean {
    const h = this.host();
    if (e.button !== 0 || !e.inPane) return false;
    this.lastPointer = { x: e.x, y: e.y };
    if (this.draft !== null && this.draft.tool !== h.activeTool) this.draft = null;
    const tool = h.activeTool;
    if (tool === "MEASURE" || (e.shiftKey && this.draft === null)) {
      const p = pointAt(this.space(), e.x, e.y);
      if (p === null) return tool === "MEASURE";
      this.measure = { p1: anchor(p), p2: anchor(p), logical1: p.logical, logical2: p.logical, spanning: true };
      return true;
    }
    this.measure = null;
    if (tool === "CROSSHAIR") return this.downSelect(e);
    const p = this.anchorPoint(e, tool);
    if (p === null) return true;
    if ((ONE_CLICK_TOOLS as readonly string[]).includes(tool)) {
      this.create({ tool: tool, p1: anchor(p) });
      return true;
    }
    if (tool === "PATH") return this.clickPath(e, p);
    if (tool === "PEN") {
      this.draft = { tool, p1: anchor(p), points: [anchor(p)], trail: [{ x: e.x, y: e.y }], startX: e.x, startY: e.y, awaitingSecondClick: false, awaitingWidth: false };
      return true;
    }
    if (tool === "LONG_POSITION" || tool === "SHORT_POSITION") {
      const g = positionAnchors(this.space(), tool, p, null);
      this.draft = { tool, ...g, startX: e.x, startY: e.y, awaitingSecondClick: false, awaitingWidth: false };
      return true;
    }
    const draft = this.draft;
    if (draft !== null && draft.awaitingWidth && draft.p2 !== undefined) {
      this.create({ tool: draft.tool, p1: draft.p1, p2: draft.p2, p3: channelWidthPoint(this.space(), draft.p1, draft.p2, p) });
      return true;
    }
    if (draft !== null && draft.awaitingSecondClick) {
      this.secondPoint(draft, p);
      return true;
    }
    this.draft = { tool: tool as DrawingTool, p1: anchor(p), p2: anchor(p), startX: e.x, startY: e.y, awaitingSecondClick: false, awaitingWidth: false };
    return true;
  }

  /** The second point of a two-point draft: the drawing, or a channel's width step. */
  private secondPoint(draft: Draft, p: ChartPoint | AnchorPoint): void {
    if (draft.tool === "PARALLEL_CHANNEL") {
      this.draft = { ...draft, p2: anchor(p), p3: draft.p1, awaitingSecondClick: false, awaitingWidth: true };
      return;
    }
    this.create({ tool: draft.tool, p1: draft.p1, p2: anchor(p) });
  }

  private clickPath(e: GesturePointer, p: ChartPoint): boolean {
    const draft = this.draft;
    const last = this.lastPathClick;
    this.lastPathClick = { time: e.time, x: e.x, y: e.y };
    if (draft === null || draft.points === undefined) {
      this.draft = { tool: "PATH", p1: anchor(p), points: [anchor(p)], startX: e.x, startY: e.y, awaitingSecondClick: false, awaitingWidth: false };
      return true;
    }
    if (last !== null && e.time - last.time < DOUBLE_CLICK_MS && Math.hypot(e.x - last.x, e.y - last.y) < CLICK_PX) {
      if (!this.finishPath()) this.lastPathClick = { time: e.time, x: e.x, y: e.y };
      return true;
    }
    const points = [...draft.points, anchor(p)];
    this.draft = { ...draft, points };
    if (points.length >= PATH_MAX_POINTS) this.finishPath();
    return true;
  }

  private hitAt(x: number, y: number): DrawingHit | null {
    const h = this.host();
    if (h.hideAllDrawings) return null;
    const space = this.space();
    const list = screenGeometryList(space, space, h.drawings, h.activeSymbol, h.timeframe, space.bars, space.stepSec, this.options.measureText);
    return hitTestDrawings(x, y, list, space.paneWidth);
  }

  private downSelect(e: GesturePointer): boolean {
    const h = this.host();
    const hit = this.hitAt(e.x, e.y);
    if (hit === null) {
      if (h.selectedDrawingId !== null) h.selectDrawing(null);
      this.lastDrawingPress = null;
      return false;
    }
    if (h.lockAllDrawings) {
      h.selectDrawing(null);
      return false;
    }
    const d = h.drawings.find((x) => x.id === hit.id);
    if (d === undefined) return false;
    if (h.selectedDrawingId !== d.id) h.selectDrawing(d.id);
    const last = this.lastDrawingPress;
    this.lastDrawingPress = { id: d.id, time: e.time, x: e.x, y: e.y };
    if (last !== null && last.id === d.id && e.time - last.time < DOUBLE_CLICK_MS && Math.hypot(e.x - last.x, e.y - last.y) < CLICK_PX) {
      this.lastDrawingPress = null;
      h.openDrawingSettings(d.id);
      return true;
    }
    if (d.locked) return true;
    const origin = pointAt(this.space(), e.x, e.y);
    if (origin === null) return true;
    const drag: DrawingDrag = {
      drawingId: d.id,
      tool: d.tool,
      part: hit.part,
      originLogical: origin.logical,
      originPrice: origin.price,
      originP1: d.p1,
      previewP1: d.p1,
      moved: false,
    };
    if (hit.vertexIndex !== undefined) drag.vertexIndex = hit.vertexIndex;
    if (d.p2 !== undefined) drag.originP2 = drag.previewP2 = d.p2;
    if (d.p3 !== undefined) drag.originP3 = drag.previewP3 = d.p3;
    if (d.points !== undefined) drag.originPoints = drag.previewPoints = d.points;
    this.drag = drag;
    return true;
  }

  /** A pointer move over the chart stage; true when a gesture under way takes it. */
  move(e: GesturePointer): boolean {
    const h = this.host();
    this.lastPointer = { x: e.x, y: e.y };
    const measure = this.measure;
    if (measure?.spanning === true) {
      const p = pointAt(this.space(), e.x, e.y);
      if (p !== null) this.measure = { ...measure, p2: anchor(p), logical2: p.logical };
      return true;
    }
    if (this.drag !== null) {
      this.moveDrag(this.drag, e);
      return true;
    }
    const draft = this.draft;
    const tool = h.activeTool;
    if (tool === "CROSSHAIR") {
      this.hover(e);
      return false;
    }
    if (tool === "MEASURE") return true;
    const p = this.anchorPoint(e, tool);
    this.hoverPoint = p;
    if (draft === null || p === null) return true;
    if (draft.tool === "PEN") {
      const trail = draft.trail ?? [];
      const last = trail[trail.length - 1];
      if (last !== undefined && Math.hypot(e.x - last.x, e.y - last.y) < PEN_STEP_PX) return true;
      const points = draft.points ?? [];
      this.draft = { ...draft, trail: [...trail, { x: e.x, y: e.y }], points: [...points, anchor(p)] };
      return true;
    }
    if (draft.tool === "PATH") return true;
    if (isPositionTool(draft.tool)) {
      const entry = { ...draft.p1, logical: logicalOf(this.space(), draft.p1.time) ?? p.logical };
      this.draft = { ...draft, ...positionAnchors(this.space(), draft.tool, entry, p) };
      return true;
    }
    if (draft.awaitingWidth && draft.p2 !== undefined) {
      this.draft = { ...draft, p3: channelWidthPoint(this.space(), draft.p1, draft.p2, p) };
      return true;
    }
    this.draft = { ...draft, p2: anchor(p) };
    return true;
  }

  private hover(e: GesturePointer): void {
    const h = this.host();
    this.magnetSnapPoint = null;
    this.hoverPoint = null;
    if (h.lockAllDrawings || !e.inPane) {
      this.hoveredDrawingId = null;
      this.hoveredPart = null;
      return;
    }
    const hit = this.hitAt(e.x, e.y);
    this.hoveredDrawingId = hit?.id ?? null;
    this.hoveredPart = hit?.part ?? null;
  }

  private moveDrag(drag: DrawingDrag, e: GesturePointer): void {
    const space = this.space();
    const body = drag.part === "body";
    const p = this.point(e, !body);
    if (p === null) return;
    if (body) {
      const raw = pointAt(space, e.x, e.y);
      if (raw === null) return;
      // Whole bars, so a moved drawing keeps its anchors on bar times.
      const dBars = Math.round(raw.logical - drag.originLogical);
      const dPrice = raw.price - drag.originPrice;
      const shift = (a: AnchorPoint) => shiftAnchor(space, a, dBars, dPrice);
      const next: DrawingDrag = { ...drag, moved: true, previewP1: shift(drag.originP1) };
      if (drag.originPoints !== undefined) {
        next.previewPoints = drag.originPoints.map(shift);
        next.previewP1 = next.previewPoints[0] ?? next.previewP1;
      }
      if (drag.originP2 !== undefined) next.previewP2 = shift(drag.originP2);
      if (drag.originP3 !== undefined) next.previewP3 = shift(drag.originP3);
      this.drag = next;
      return;
    }
    const pt = anchor(p);
    const next: DrawingDrag = { ...drag, moved: true };
    const p1 = drag.originP1;
    const p2 = drag.originP2;
    switch (drag.part) {
      case "vertex": {
        const points = (drag.previewPoints ?? drag.originPoints ?? []).slice();
        if (drag.vertexIndex !== undefined && drag.vertexIndex < points.length) points[drag.vertexIndex] = pt;
        next.previewPoints = points;
        next.previewP1 = points[0] ?? p1;
        break;
      }
      case "p1":
        next.previewP1 = pt;
        if (drag.tool === "PARALLEL_CHANNEL" && drag.originP3 !== undefined) {
          next.previewP3 = { time: pt.time, price: roundTo(pt.price + (drag.originP3.price - p1.price), space.digits) };
        }
        break;
      case "p2":
        next.previewP2 = pt;
        break;
      case "p3":
        if (drag.tool === "PARALLEL_CHANNEL" && p2 !== undefined) next.previewP3 = channelWidthPoint(space, drag.previewP1, drag.previewP2 ?? p2, p);
        else next.previewP3 = pt;
        break;
      case "corner_x1y2":
        next.previewP1 = { time: pt.time, price: p1.price };
        if (p2 !== undefined) next.previewP2 = { time: p2.time, price: pt.price };
        break;
      case "corner_x2y1":
        next.previewP1 = { time: p1.time, price: pt.price };
        if (p2 !== undefined) next.previewP2 = { time: pt.time, price: p2.price };
        break;
      case "edge_x1":
        next.previewP1 = { time: pt.time, price: p1.price };
        break;
      case "edge_x2":
        if (p2 !== undefined) next.previewP2 = { time: pt.time, price: p2.price };
        break;
      case "edge_y1":
        next.previewP1 = { time: p1.time, price: pt.price };
        break;
      case "edge_y2":
        if (p2 !== undefined) next.previewP2 = { time: p2.time, price: pt.price };
        break;
      case "pos_entry":
        next.previewP1 = { time: p1.time, price: pt.price };
        break;
      case "pos_tp":
        if (p2 !== undefined) next.previewP2 = { time: p2.time, price: pt.price };
        break;
      case "pos_sl":
        if (drag.originP3 !== undefined) next.previewP3 = { time: drag.originP3.time, price: pt.price };
        break;
      case "pos_right":
        if (p2 !== undefined) next.previewP2 = { time: pt.time, price: p2.price };
        if (drag.originP3 !== undefined) next.previewP3 = { time: pt.time, price: drag.originP3.price };
        break;
      case "body":
        break;
    }
    this.drag = next;
  }

  /** A pointer release; true when it ended a gesture of the drawings. */
  up(e: GesturePointer): boolean {
    const h = this.host();
    const measure = this.measure;
    if (measure?.spanning === true) {
      this.measure = { ...measure, spanning: false };
      return true;
    }
    const drag = this.drag;
    if (drag !== null) {
      this.drag = null;
      if (drag.moved) {
        const patch: DrawingPatch = { p1: drag.previewP1 };
        if (drag.previewP2 !== undefined) patch.p2 = drag.previewP2;
        if (drag.previewP3 !== undefined) patch.p3 = drag.previewP3;
        if (drag.previewPoints !== undefined) patch.points = drag.previewPoints;
        const d = h.drawings.find((x) => x.id === drag.drawingId);
        const changed = d !== undefined && JSON.stringify([d.p1, d.p2, d.p3, d.points]) !== JSON.stringify([patch.p1, patch.p2 ?? d.p2, patch.p3 ?? d.p3, patch.points ?? d.points]);
        if (changed) h.updateDrawing(drag.drawingId, patch);
      }
      this.hover(e);
      return true;
    }
    const draft = this.draft;
    if (draft === null) return false;
    const p = this.anchorPoint(e, draft.tool);
    const far = Math.hypot(e.x - draft.startX, e.y - draft.startY) >= CLICK_PX;
    if (draft.tool === "PEN") {
      this.finishPen(draft);
      return true;
    }
    if (isPositionTool(draft.tool)) {
      const entry = { ...draft.p1, logical: logicalOf(this.space(), draft.p1.time) ?? 0 };
      const g = positionAnchors(this.space(), draft.tool, entry, far && p !== null ? p : null);
      this.create({ tool: draft.tool, ...g });
      return true;
    }
    if (!(TWO_POINT_TOOLS as readonly string[]).includes(draft.tool) && draft.tool !== "PARALLEL_CHANNEL") return true;
    if (draft.awaitingSecondClick || draft.awaitingWidth) return true;
    if (far && p !== null) this.secondPoint(draft, p);
    else this.draft = { ...draft, awaitingSecondClick: true };
    return true;
  }

  private finishPen(draft: Draft): void {
    const trail = draft.trail ?? [];
    const points = draft.points ?? [];
    if (points.length < 2) {
      this.draft = null;
      return;
    }
    const kept = simplifyStroke(trail, PEN_MAX_POINTS).map((i) => points[i] as AnchorPoint);
    this.create({ tool: "PEN", p1: kept[0] ?? draft.p1, points: kept });
  }

  /** A pointer cancelled by the system: a drag ends without a change. */
  cancel(): void {
    this.drag = null;
    if (this.measure?.spanning === true) this.measure = { ...this.measure, spanning: false };
    if (this.draft?.tool === "PEN") this.draft = null;
  }

  /**
   * A right-click at (x, y) in the first pane. With a drawing tool it ends the tool; with the
   * crosshair it answers the price for the quick menu (none when not above 0).
   */
  rightClick(e: Pick<GesturePointer, "x" | "y" | "inPane">): { taken: boolean; menuPrice: number | null } {
    const h = this.host();
    if (h.activeTool !== "CROSSHAIR") {
      if (!this.finishPath()) this.draft = null;
      this.measure = null;
      h.setActiveTool("CROSSHAIR");
      return { taken: true, menuPrice: null };
    }
    if (!e.inPane) return { taken: false, menuPrice: null };
    const p = pointAt(this.space(), e.x, e.y);
    return p !== null && p.price > 0 ? { taken: true, menuPrice: p.price } : { taken: false, menuPrice: null };
  }

  // ---- keyboard ----------------------------------------------------------------------------

  /** A key on the window while the chart view is mounted and no field or dialog has it. */
  key(k: GestureKey, replaying = false): KeyOutcome {
    const h = this.host();
    const ctrl = k.ctrlKey || k.metaKey;
    if (k.key === "/" && !ctrl && !k.altKey) return "openIndicators";
    if (k.altKey && !ctrl && !k.shiftKey && k.code === "KeyA") {
      return k.repeat || replaying ? "handled" : "addAlert";
    }
    if (k.altKey && !ctrl && !k.shiftKey) {
      const info = toolForCode(k.code);
      if (info !== undefined) {
        if (k.repeat) return "handled";
        this.finishPath();
        this.draft = null;
        this.measure = null;
        h.setActiveTool(info.id);
        return "handled";
      }
    }
    const draft = this.draft;
    if (k.key === "Enter" && draft?.tool === "PATH") {
      this.finishPath();
      return "handled";
    }
    if ((k.key === "Backspace" || k.key === "Delete") && draft?.tool === "PATH") {
      const points = (draft.points ?? []).slice(0, -1);
      this.draft = points.length === 0 ? null : { ...draft, points, p1: points[0] ?? draft.p1 };
      return "handled";
    }
    const letter = k.key.toLowerCase();
    if (ctrl && !k.altKey && (letter === "z" || k.code === "KeyZ")) {
      if (k.shiftKey) h.redo();
      else h.undo();
      return "handled";
    }
    if (ctrl && !k.altKey && (letter === "y" || k.code === "KeyY")) {
      h.redo();
      return "handled";
    }
    if (k.key === "Escape") {
      if (h.stagedOrder !== null) h.clearStagedOrder();
      else if (this.measure !== null) this.measure = null;
      else if (draft !== null) {
        if (!this.finishPath()) this.draft = null;
      } else if (h.activeTool !== "CROSSHAIR") h.setActiveTool("CROSSHAIR");
      else if (h.selectedDrawingId !== null) h.selectDrawing(null);
      else return "none";
      return "handled";
    }
    if ((k.key === "Delete" || k.key === "Backspace") && h.selectedDrawingId !== null && !ctrl && !k.altKey) {
      h.removeDrawing(h.selectedDrawingId);
      return "handled";
    }
    return "none";
  }
}
