// The gestures of the drawing tools as one state machine per chart view: creating with each
// tool, selecting, moving and reshaping, the measure, the magnet, right-click and the
// keyboard. It reads and changes the terminal store through the host and the chart through
// its chart space; its state (idle, creating, dragging, measuring, measured) is what the
// overlay paints.
import type { Drawing } from "../../model/drawing";
import { drawingToolDef, type DrawingTool } from "../../tools/registry";
import type { DrawingDrag } from "../../tools/types";
import { pointAt, type ChartPoint, type ChartSpace } from "../chartPoint";
import { toolForCode } from "../tools";
import { GestureContext } from "./context";
import { CreatingState } from "./creating";
import type { Draft } from "./creation";
import { DraggingState } from "./dragging";
import { IDLE, MeasuredState } from "./idle";
import { MeasuringState } from "./measuring";
import type { GestureState, GestureStates, Outcome, StateContext } from "./state";
import type { GestureHost, GestureOptions } from "./host";
import type { GestureKey, GesturePointer, KeyOutcome, Measure } from "./types";

/** The id the draft is painted under. */
export const DRAFT_ID = "__draft__";

/** The states as the states name one another. */
const STATES: GestureStates = {
  idle: IDLE,
  creating: (draft) => new CreatingState(draft),
  dragging: (drag) => new DraggingState(drag),
  measuring: (measure) => new MeasuringState(measure),
  measured: (measure) => new MeasuredState(measure),
};

class MachineContext extends GestureContext implements StateContext {
  readonly to = STATES;
}

export class DrawingGestures {
  private state: GestureState = IDLE;
  private readonly c: StateContext;

  constructor(host: () => GestureHost, space: () => ChartSpace, options: GestureOptions) {
    this.c = new MachineContext(host, space, options);
  }

  private go([next, taken]: Outcome): boolean {
    this.state = next;
    return taken;
  }

  // ---- what the overlay and the view read ----------------------------------------------------

  get draft(): Draft<DrawingTool> | null {
    return this.state instanceof CreatingState ? this.state.draft : null;
  }

  get drag(): DrawingDrag | null {
    return this.state instanceof DraggingState ? this.state.drag : null;
  }

  get measure(): Measure | null {
    return this.state instanceof MeasuringState || this.state instanceof MeasuredState ? this.state.measure : null;
  }

  get hoverPoint(): ChartPoint | null {
    return this.c.hoverPoint;
  }

  get magnetSnapPoint(): ChartPoint | null {
    return this.c.magnetSnapPoint;
  }

  get hoveredDrawingId(): string | null {
    return this.c.hoveredDrawingId;
  }

  get lastPointer(): { x: number; y: number } | null {
    return this.c.lastPointer;
  }

  /** Whether the overlay input layer takes pointer events from the chart now. */
  takesPointer(): boolean {
    const h = this.c.host();
    return h.activeTool !== "CROSSHAIR" || this.c.hoveredDrawingId !== null || this.state instanceof DraggingState || this.state instanceof CreatingState || this.state instanceof MeasuringState;
  }

  cursor(): string | null {
    const h = this.c.host();
    const drag = this.drag;
    if (drag !== null) return drag.part === "body" ? "grabbing" : "crosshair";
    if (h.activeTool !== "CROSSHAIR") return "crosshair";
    const { hoveredDrawingId, hoveredPart } = this.c;
    if (hoveredDrawingId === null || hoveredPart === null) return null;
    const d = h.drawings.find((x) => x.id === hoveredDrawingId);
    if (d?.locked === true) return "not-allowed";
    switch (hoveredPart) {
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
    if (drag !== null) out = list.map((d) => (d.id === drag.drawingId ? previewOf(d, drag) : d));
    const draft = this.draftDrawing();
    return draft === null ? out : [...out, draft];
  }

  /** The drawing being created, as a record to paint; none while drawings are hidden. */
  draftDrawing(): Drawing | null {
    const draft = this.draft;
    const h = this.c.host();
    if (draft === null || h.hideAllDrawings) return null;
    const d: Drawing = { ...this.c.record(draft.tool, draft.p1), id: DRAFT_ID, timeframes: [h.timeframe] };
    if (draft.p2 !== undefined) d.p2 = draft.p2;
    if (draft.p3 !== undefined) d.p3 = draft.p3;
    if (draft.points !== undefined) {
      const hover = this.c.hoverPoint;
      const trails = drawingToolDef(draft.tool)?.creation.trailsPointer === true;
      d.points = trails && hover !== null ? [...draft.points, { time: hover.time, price: hover.price }] : draft.points;
    }
    return d;
  }

  /** The tool or symbol changed: whatever was under way is dropped. */
  reset(): void {
    this.state = this.state.reset(this.c);
    this.c.hoverPoint = null;
    this.c.magnetSnapPoint = null;
  }

  /** The measure shown is put away (a paste). */
  dropMeasure(): void {
    if (this.measure !== null) this.state = IDLE;
  }

  /** The pointer left the overlay input layer. */
  leave(): void {
    const c = this.c;
    c.magnetSnapPoint = null;
    if (!(this.state instanceof CreatingState)) c.hoverPoint = null;
    c.hoveredDrawingId = null;
    c.hoveredPart = null;
    c.lastPointer = null;
  }

  // ---- pointer -----------------------------------------------------------------------------

  /** A pointer-down on the chart stage; true when the gesture takes it from the chart. */
  down(e: GesturePointer): boolean {
    if (e.button !== 0 || !e.inPane) return false;
    this.c.lastPointer = { x: e.x, y: e.y };
    return this.go(this.state.down(this.c, e));
  }

  /** A pointer move over the chart stage; true when a gesture under way takes it. */
  move(e: GesturePointer): boolean {
    this.c.lastPointer = { x: e.x, y: e.y };
    return this.go(this.state.move(this.c, e));
  }

  /** A pointer release; true when it ended a gesture of the drawings. */
  up(e: GesturePointer): boolean {
    return this.go(this.state.up(this.c, e));
  }

  /** A pointer cancelled by the system: a drag ends without a change. */
  cancel(): void {
    this.state = this.state.cancel(this.c);
  }

  /**
   * A right-click at (x, y) in the first pane. With a drawing tool it ends the tool; with the
   * crosshair it answers the price for the quick menu (none when not above 0).
   */
  rightClick(e: Pick<GesturePointer, "x" | "y" | "inPane">): { taken: boolean; menuPrice: number | null } {
    const h = this.c.host();
    if (h.activeTool !== "CROSSHAIR") {
      this.state = this.state.abandon(this.c);
      h.setActiveTool("CROSSHAIR");
      return { taken: true, menuPrice: null };
    }
    if (!e.inPane) return { taken: false, menuPrice: null };
    const p = pointAt(this.c.space(), e.x, e.y);
    return p !== null && p.price > 0 ? { taken: true, menuPrice: p.price } : { taken: false, menuPrice: null };
  }

  // ---- keyboard ----------------------------------------------------------------------------

  /** A key on the window while the chart view is mounted and no field or dialog has it. */
  key(k: GestureKey, replaying = false): KeyOutcome {
    const h = this.c.host();
    const ctrl = k.ctrlKey || k.metaKey;
    if (k.key === "/" && !ctrl && !k.altKey) return "openIndicators";
    if (k.altKey && !ctrl && !k.shiftKey && k.code === "KeyA") {
      return k.repeat || replaying ? "handled" : "addAlert";
    }
    if (k.altKey && !ctrl && !k.shiftKey) {
      const info = toolForCode(k.code);
      if (info !== undefined) {
        if (k.repeat) return "handled";
        this.state = this.state.abandon(this.c);
        h.setActiveTool(info.id);
        return "handled";
      }
    }
    const own = this.state.key?.(this.c, k);
    if (own !== undefined) {
      this.state = own;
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
      const back = h.stagedOrder === null ? this.state.escape(this.c) : null;
      if (h.stagedOrder !== null) h.clearStagedOrder();
      else if (back !== null) this.state = back;
      else if (h.activeTool !== "CROSSHAIR") h.setActiveTool("CROSSHAIR");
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

function previewOf(d: Drawing, drag: DrawingDrag): Drawing {
  const next: Drawing = { ...d, p1: drag.previewP1 };
  if (drag.previewP2 !== undefined) next.p2 = drag.previewP2;
  if (drag.previewP3 !== undefined) next.p3 = drag.previewP3;
  if (drag.previewPoints !== undefined) next.points = drag.previewPoints;
  return next;
}
