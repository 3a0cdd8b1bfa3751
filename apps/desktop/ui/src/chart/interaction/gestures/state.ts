// One state of the gesture machine: it handles the events it cares about and answers the
// state that follows. A state names the next one through the context's `to`, which the
// machine fills, so no state imports another.
import type { DrawingDrag } from "../../tools/types";
import type { DrawingTool } from "../../tools/registry";
import type { GestureContext } from "./context";
import type { Draft } from "./creation";
import type { GestureKey, GesturePointer, Measure } from "./types";

/** The states a state may hand over to, by what each holds. */
export interface GestureStates {
  idle: GestureState;
  creating(draft: Draft<DrawingTool>): GestureState;
  dragging(drag: DrawingDrag): GestureState;
  measuring(measure: Measure): GestureState;
  /** A released measure, still shown. */
  measured(measure: Measure): GestureState;
}

/** What a state works on: the shared context and the states that may follow. */
export type StateContext = GestureContext & { readonly to: GestureStates };

/** The next state, and whether the gestures took the pointer event from the chart. */
export type Outcome = readonly [GestureState, boolean];

export interface GestureState {
  /** A primary press in the first pane. */
  down(c: StateContext, e: GesturePointer): Outcome;
  move(c: StateContext, e: GesturePointer): Outcome;
  up(c: StateContext, e: GesturePointer): Outcome;
  /** The system cancelled the pointer. */
  cancel(c: StateContext): GestureState;
  /** Another tool or a right-click: whatever is under way ends, a path with what it has. */
  abandon(c: StateContext): GestureState;
  /** The tool or the symbol changed under the gesture. */
  reset(c: StateContext): GestureState;
  /** Escape: the state's own step back, or null when it has none. */
  escape(c: StateContext): GestureState | null;
  /** A key the state takes itself; undefined when it does not. */
  key?(c: StateContext, k: GestureKey): GestureState | undefined;
}
