// The measure spanning while the button is held; released, it stays shown (MeasuredState).
import { pointAt } from "../chartPoint";
import { anchor } from "./creation";
import type { GestureContext } from "./context";
import { IDLE, MeasuredState } from "./idle";
import type { GestureState, Outcome } from "./state";
import type { GesturePointer, Measure } from "./types";

export class MeasuringState implements GestureState {
  constructor(readonly measure: Measure) {}

  down(c: GestureContext, e: GesturePointer): Outcome {
    return IDLE.down(c, e);
  }

  move(c: GestureContext, e: GesturePointer): Outcome {
    const p = pointAt(c.space(), e.x, e.y);
    if (p === null) return [this, true];
    return [new MeasuringState({ ...this.measure, p2: anchor(p), logical2: p.logical }), true];
  }

  up(): Outcome {
    return [new MeasuredState({ ...this.measure, spanning: false }), true];
  }

  cancel(): GestureState {
    return new MeasuredState({ ...this.measure, spanning: false });
  }

  abandon(): GestureState {
    return IDLE;
  }

  reset(): GestureState {
    return IDLE;
  }

  escape(): GestureState {
    return IDLE;
  }
}
