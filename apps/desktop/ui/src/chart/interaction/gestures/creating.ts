// A drawing under way: the draft its tool's creation steps build from the presses, the
// moves and the release, until the tool makes the drawing or the draft is dropped.
import { drawingToolDef } from "../../tools/registry";
import type { Creation, Draft, Step } from "./creation";
import type { GestureContext } from "./context";
import { IDLE } from "./idle";
import type { GestureState, Outcome } from "./state";
import type { GestureKey, GesturePointer } from "./types";

export class CreatingState implements GestureState {
  constructor(readonly draft: Draft) {}

  private get creation(): Creation | undefined {
    return drawingToolDef(this.draft.tool)?.creation;
  }

  private next(step: Step): GestureState {
    return step === null ? IDLE : new CreatingState(step);
  }

  down(c: GestureContext, e: GesturePointer): Outcome {
    const tool = c.host().activeTool;
    // The tool changed under the draft: it is dropped.
    if (tool !== this.draft.tool) return IDLE.down(c, e);
    const p = c.anchorPoint(e, tool);
    const creation = this.creation;
    if (p === null || creation === undefined) return [this, true];
    const step = creation.press === undefined ? creation.start(this.draft.tool, p, e, c) : creation.press(this.draft, p, e, c);
    return [this.next(step), true];
  }

  move(c: GestureContext, e: GesturePointer): Outcome {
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

  up(c: GestureContext, e: GesturePointer): Outcome {
    const p = c.anchorPoint(e, this.draft.tool);
    const release = this.creation?.release;
    return [release === undefined ? this : this.next(release(this.draft, p, e, c)), true];
  }

  cancel(): GestureState {
    return this.creation?.dropsOnCancel === true ? IDLE : this;
  }

  abandon(c: GestureContext): GestureState {
    this.creation?.finish?.(this.draft, c);
    return IDLE;
  }

  reset(): GestureState {
    return IDLE;
  }

  escape(c: GestureContext): GestureState {
    return this.abandon(c);
  }

  key(c: GestureContext, k: GestureKey): GestureState | undefined {
    const step = this.creation?.key?.(this.draft, k, c);
    return step === undefined ? undefined : this.next(step);
  }
}
