// What every gesture state shares: the store and the chart space it works on, the hover the
// overlay and the cursor follow, and the helpers that turn pointer positions into anchors
// and make drawings. The states hold what belongs to one gesture; this holds the rest.
import type { Timeframe } from "../../../terminal/protocol";
import { allTimeframes, type AnchorPoint, type Drawing, type DrawingStyle } from "../../model/drawing";
import type { DrawingTool } from "../../tools/registry";
import type { DrawingHit, HitPart } from "../../model/hitParts";
import { hitTestDrawings } from "../../model/hitTest";
import { screenGeometryList } from "../../model/screenGeometry";
import { drawingToolDef } from "../../tools/registry";
import { magnetPoint, pointAt, type ChartPoint, type ChartSpace } from "../chartPoint";
import type { CreationContext, DraftParts } from "./creation";
import type { GestureHost, GestureOptions } from "./host";
import type { GesturePointer } from "./types";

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

export class GestureContext implements CreationContext<DrawingTool> {
  hoverPoint: ChartPoint | null = null;
  magnetSnapPoint: ChartPoint | null = null;
  hoveredDrawingId: string | null = null;
  hoveredPart: HitPart | null = null;
  /** The last pointer position over the chart stage, for pasting; null once it left. */
  lastPointer: { x: number; y: number } | null = null;
  /** The last press on a drawing, for its double click. */
  lastDrawingPress: { id: string; time: number; x: number; y: number } | null = null;
  private draftStyle: { tool: DrawingTool; style: DrawingStyle } | null = null;
  private readonly now: () => number;
  private readonly random: () => number;

  constructor(
    readonly host: () => GestureHost,
    readonly space: () => ChartSpace,
    private readonly options: GestureOptions,
  ) {
    this.now = options.now ?? (() => Date.now());
    this.random = options.random ?? Math.random;
  }

  /** The chart point under the pointer, pulled by the magnet when asked and switched on. */
  point(e: GesturePointer, magnet: boolean): ChartPoint | null {
    const space = this.space();
    const raw = pointAt(space, e.x, e.y);
    if (raw === null) return null;
    if (!magnet || !this.host().magnetEnabled) return raw;
    return magnetPoint(space, raw, e.y) ?? raw;
  }

  /** The point for a creating tool's anchor, remembering where the magnet pulled it. */
  anchorPoint(e: GesturePointer, tool: string): ChartPoint | null {
    const magnet = drawingToolDef(tool)?.creation.magnet === true;
    const raw = pointAt(this.space(), e.x, e.y);
    if (raw === null) {
      this.magnetSnapPoint = null;
      return null;
    }
    const snapped = magnet && this.host().magnetEnabled ? magnetPoint(this.space(), raw, e.y) : null;
    this.magnetSnapPoint = snapped;
    return snapped ?? raw;
  }

  /** A record of the tool at p1, in the style new drawings of the tool start with. */
  record(tool: DrawingTool, p1: AnchorPoint): Drawing {
    const h = this.host();
    if (this.draftStyle?.tool !== tool) this.draftStyle = { tool, style: this.options.newDrawingStyle(tool) };
    return newDrawing(tool, p1, { symbol: h.activeSymbol, timeframe: h.timeframe }, this.draftStyle.style, newDrawingId(this.now(), this.random));
  }

  create(draft: DraftParts<DrawingTool>): void {
    const h = this.host();
    const d = this.record(draft.tool, draft.p1);
    if (draft.p2 !== undefined) d.p2 = draft.p2;
    if (draft.p3 !== undefined) d.p3 = draft.p3;
    if (draft.points !== undefined) {
      d.points = draft.points;
      d.p1 = draft.points[0] ?? draft.p1;
    }
    this.magnetSnapPoint = null;
    this.hoverPoint = null;
    this.draftStyle = null;
    h.addDrawing(d);
    h.setActiveTool("CROSSHAIR");
  }

  hitAt(x: number, y: number): DrawingHit | null {
    const h = this.host();
    if (h.hideAllDrawings) return null;
    const space = this.space();
    const list = screenGeometryList(space, space, h.drawings, h.activeSymbol, h.timeframe, space.bars, space.stepSec, this.options.measureText);
    return hitTestDrawings(x, y, list, space.paneWidth);
  }

  /** The drawing part under the pointer, for the cursor and the hover mark. */
  hover(e: GesturePointer): void {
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
}
