// Nothing under way: the pointer hovers, and a press starts a measure, a drawing or a drag.
// A measure once released is shown in a state that is idle otherwise, until the next press,
// Escape or another tool.
import { drawingToolDef } from "../../tools/registry";
import { pointAt } from "../chartPoint";
import { CLICK_PX, DOUBLE_CLICK_MS, anchor } from "./creation";
import type { GestureState, Outcome, StateContext } from "./state";
import type { DrawingDrag } from "../../tools/types";
import type { GesturePointer, Measure } from "./types";

export class IdleState implements GestureState {
  down(c: StateContext, e: GesturePointer): Outcome {
    const tool = c.host().activeTool;
    if (tool === "MEASURE" || e.shiftKey) {
      const p = pointAt(c.space(), e.x, e.y);
      if (p === null) return [this, tool === "MEASURE"];
      return [c.to.measuring({ p1: anchor(p), p2: anchor(p), logical1: p.logical, logical2: p.logical, spanning: true }), true];
    }
    if (tool === "CROSSHAIR") return this.select(c, e);
    const p = c.anchorPoint(e, tool);
    const def = drawingToolDef(tool);
    if (p === null || def === undefined) return [IDLE, true];
    const draft = def.creation.start(tool, p, e, c);
    return [draft === null ? IDLE : c.to.creating(draft), true];
  }

  /** A press with the crosshair: selects the drawing under it, opens its settings on a double click, or starts its drag. */
  private select(c: StateContext, e: GesturePointer): Outcome {
    const h = c.host();
    const hit = c.hitAt(e.x, e.y);
    if (hit === null) {
      if (h.selectedDrawingId !== null) h.selectDrawing(null);
      c.lastDrawingPress = null;
      return [IDLE, false];
    }
    if (h.lockAllDrawings) {
      h.selectDrawing(null);
      return [IDLE, false];
    }
    const d = h.drawings.find((x) => x.id === hit.id);
    if (d === undefined) return [IDLE, false];
    if (h.selectedDrawingId !== d.id) h.selectDrawing(d.id);
    const last = c.lastDrawingPress;
    c.lastDrawingPress = { id: d.id, time: e.time, x: e.x, y: e.y };
    if (last !== null && last.id === d.id && e.time - last.time < DOUBLE_CLICK_MS && Math.hypot(e.x - last.x, e.y - last.y) < CLICK_PX) {
      c.lastDrawingPress = null;
      h.openDrawingSettings(d.id);
      return [IDLE, true];
    }
    if (d.locked) return [IDLE, true];
    const origin = pointAt(c.space(), e.x, e.y);
    if (origin === null) return [IDLE, true];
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
    return [c.to.dragging(drag), true];
  }

  move(c: StateContext, e: GesturePointer): Outcome {
    const tool = c.host().activeTool;
    if (tool === "CROSSHAIR") {
      c.hover(e);
      return [this, false];
    }
    if (tool !== "MEASURE") c.hoverPoint = c.anchorPoint(e, tool);
    return [this, true];
  }

  up(): Outcome {
    return [this, false];
  }

  cancel(): GestureState {
    return this;
  }

  abandon(): GestureState {
    return IDLE;
  }

  reset(): GestureState {
    return IDLE;
  }

  escape(): GestureState | null {
    return null;
  }
}

export const IDLE: GestureState = new IdleState();

export class MeasuredState extends IdleState {
  constructor(readonly measure: Measure) {
    super();
  }

  override escape(): GestureState {
    return IDLE;
  }
}
