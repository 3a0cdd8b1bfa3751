// What the gesture machine reads and answers: the pointer and key events as it sees them,
// and the measure it keeps. The tools' creation steps read these too; the store the machine
// drives is in host.ts.
import type { AnchorPoint } from "../../model/drawing";

/** A pointer event as the gestures see it: container coordinates, in the first pane or not. */
export interface GesturePointer {
  x: number;
  y: number;
  button: number;
  shiftKey: boolean;
  /** Milliseconds, for double clicks. */
  time: number;
  /** Inside the first pane: only there does anything start. */
  inPane: boolean;
}

export interface GestureKey {
  code: string;
  key: string;
  altKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  repeat: boolean;
}

export type KeyOutcome = "none" | "handled" | "openIndicators" | "addAlert";

export interface Measure {
  p1: AnchorPoint;
  p2: AnchorPoint;
  logical1: number;
  logical2: number;
  spanning: boolean;
}
