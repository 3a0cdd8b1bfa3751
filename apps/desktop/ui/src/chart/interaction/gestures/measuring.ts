// The measure spanning while the button is held; released, it stays shown (MeasuredState).
import { pointAt } from "../chartPoint";
import { anchor } from "./creation";
import type { GestureState, Outcome, StateContext } from "./state";
import type { GesturePointer, Measure } from "./types";

export class MeasuringState implements GestureState {
  constructor(readonly measure: Measure) {}

  down(c: StateContext, e: GesturePointer): Outcome {
    return c.to.idle.down(c, e);
  }

  move(c: StateContext, e: GesturePointer): Outcome {
    const p = pointAt(c.space(), e.x, e.y);
    if (p === null) return [this, true];
    return [new MeasuringState({ ...this.measure, p2: anchor(p), logical2: p.logical }), true];
  }

  up(c: StateContext): Outcome {
    return [c.to.measured({ ...this.measure, spanning: false }), true];
  }

  cancel(c: StateContext): GestureState {
    return c.to.measured({ ...this.measure, spanning: false });
  }

  abandon(c: StateContext): GestureState {
    return c.to.idle;
  }

  reset(c: StateContext): GestureState {
    return c.to.idle;
  }

  escape(c: StateContext): GestureState {
    return c.to.idle;
  }
}
