// One state of the gesture machine: it handles the events it cares about and answers the
// state that follows.
import type { GestureContext } from "./context";
import type { GestureKey, GesturePointer } from "./types";

/** The next state, and whether the gestures took the pointer event from the chart. */
export type Outcome = readonly [GestureState, boolean];

export interface GestureState {
  /** A primary press in the first pane. */
  down(c: GestureContext, e: GesturePointer): Outcome;
  move(c: GestureContext, e: GesturePointer): Outcome;
  up(c: GestureContext, e: GesturePointer): Outcome;
  /** The system cancelled the pointer. */
  cancel(c: GestureContext): GestureState;
  /** Another tool or a right-click: whatever is under way ends, a path with what it has. */
  abandon(c: GestureContext): GestureState;
  /** The tool or the symbol changed under the gesture. */
  reset(c: GestureContext): GestureState;
  /** Escape: the state's own step back, or null when it has none. */
  escape(c: GestureContext): GestureState | null;
  /** A key the state takes itself; undefined when it does not. */
  key?(c: GestureContext, k: GestureKey): GestureState | undefined;
}
