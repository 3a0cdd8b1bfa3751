// A drawing under way: the draft its tool's creation steps build from the presses, the
// moves and the release, until the tool makes the drawing or the draft is dropped.
import { drawingToolDef, type DrawingTool } from "../../tools/registry";
import type { Creation, Draft, Step } from "./creation";
import type { GestureState, Outcome, StateContext } from "./state";
import type { GestureKey, GesturePointer } from "./types";

export class CreatingState implements GestureState {
  constructor(readonly draft: Draft<DrawingTool>) {}

  private get creation(): Creation | undefined {
    return drawingToolDef(this.draft.tool)?.creation;
  }

  private next(c: StateContext, step: Step<DrawingTool>): GestureState {
    return step === null ? c.to.idle : new CreatingState(step);
  }

  down(c: StateContext, e: GesturePointer): Outcome {
    const tool = c.host().activeTool;
    // The tool changed under the draft: it is dropped.
    if (tool !== this.draft.tool) return c.to.idle.down(c, e);
    const p = c.anchorPoint(e, tool);
    const creation = this.creation;
    if (p === null || creation === undefined) return [this, true];
    const step = creation.press === undefined ? creation.start(this.draft.tool, p, e, c) : creation.press(this.draft, p, e, c);
    return [this.next(c, step), true];
  }

  move(c: StateContext, e: GesturePointer): Outcome {
    const tool = c.host().activeTool;
    if (tool === "CROSSHAIR") {
      c.hover(e);
      return [this, false];
    }
    if (tool === "MEASURE") return [this, true];
    const p = c.anchorPoint(e, tool);
    c.hoverPoint = p;
    const move = this.creation?.move;
    if (p === null || move === undefined) return [this, true];
    return [new CreatingState(move(this.draft, p, e, c)), true];
  }

  up(c: StateContext, e: GesturePointer): Outcome {
    const p = c.anchorPoint(e, this.draft.tool);
    const release = this.creation?.release;
    return [release === undefined ? this : this.next(c, release(this.draft, p, e, c)), true];
  }

  cancel(c: StateContext): GestureState {
    return this.creation?.dropsOnCancel === true ? c.to.idle : this;
  }

  abandon(c: StateContext): GestureState {
    this.creation?.finish?.(this.draft, c);
    return c.to.idle;
  }

  reset(c: StateContext): GestureState {
    return c.to.idle;
  }

  escape(c: StateContext): GestureState {
    return this.abandon(c);
  }

  key(c: StateContext, k: GestureKey): GestureState | undefined {
    const step = this.creation?.key?.(this.draft, k, c);
    return step === undefined ? undefined : this.next(c, step);
  }
}
