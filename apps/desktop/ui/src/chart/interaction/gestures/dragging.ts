// A drawing dragged by one of its parts: the body moves it by whole bars, a handle reshapes
// it as its tool says. The store changes once, on the release.
import type { DrawingPatch } from "../../model/drawingHistory";
import type { AnchorPoint } from "../../model/drawing";
import { drawingToolDef } from "../../tools/registry";
import type { DrawingDrag } from "../../tools/types";
import { pointAt, shiftAnchor } from "../chartPoint";
import { anchor } from "./creation";
import type { GestureState, Outcome, StateContext } from "./state";
import type { GesturePointer } from "./types";

export class DraggingState implements GestureState {
  constructor(readonly drag: DrawingDrag) {}

  down(c: StateContext, e: GesturePointer): Outcome {
    return c.to.idle.down(c, e);
  }

  move(c: StateContext, e: GesturePointer): Outcome {
    const next = this.moved(c, e);
    return [next === null ? this : new DraggingState(next), true];
  }

  private moved(c: StateContext, e: GesturePointer): DrawingDrag | null {
    const drag = this.drag;
    const space = c.space();
    const body = drag.part === "body";
    const p = c.point(e, !body);
    if (p === null) return null;
    if (body) {
      const raw = pointAt(space, e.x, e.y);
      if (raw === null) return null;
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
      return next;
    }
    const pt = anchor(p);
    const next: DrawingDrag = { ...drag, moved: true };
    const own = drawingToolDef(drag.tool)?.reshape?.[drag.part];
    if (own !== undefined) own(drag, next, pt, p, space);
    else if (drag.part === "p1") next.previewP1 = pt;
    else if (drag.part === "p2") next.previewP2 = pt;
    else if (drag.part === "p3") next.previewP3 = pt;
    return next;
  }

  up(c: StateContext, e: GesturePointer): Outcome {
    const drag = this.drag;
    const h = c.host();
    if (drag.moved) {
      const patch: DrawingPatch = { p1: drag.previewP1 };
      if (drag.previewP2 !== undefined) patch.p2 = drag.previewP2;
      if (drag.previewP3 !== undefined) patch.p3 = drag.previewP3;
      if (drag.previewPoints !== undefined) patch.points = drag.previewPoints;
      const d = h.drawings.find((x) => x.id === drag.drawingId);
      const changed = d !== undefined && JSON.stringify([d.p1, d.p2, d.p3, d.points]) !== JSON.stringify([patch.p1, patch.p2 ?? d.p2, patch.p3 ?? d.p3, patch.points ?? d.points]);
      if (changed) h.updateDrawing(drag.drawingId, patch);
    }
    c.hover(e);
    return [c.to.idle, true];
  }

  cancel(c: StateContext): GestureState {
    return c.to.idle;
  }

  // Another tool, a reset or Escape leaves the drag to its release.
  abandon(): GestureState {
    return this;
  }

  reset(): GestureState {
    return this;
  }

  escape(): GestureState | null {
    return null;
  }
}
