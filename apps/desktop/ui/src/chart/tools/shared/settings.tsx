// The settings-dialog pieces the drawing tools share.
import type { Drawing } from "../../model/drawing";
import type { DrawingPatch } from "../../model/drawingHistory";
import type { CoordinateFields } from "../types";

/** Each anchor's price and time: "Point" for a one-anchor drawing, else "Point 1" and "Point 2". */
export function pointCoordinates(d: Drawing, f: CoordinateFields, patch: (p: DrawingPatch) => void) {
  return (
    <>
      {f.both(d.p2 === undefined ? "Point" : "Point 1", d.p1, (q) => patch({ p1: q }))}
      {f.both("Point 2", d.p2, (q) => patch({ p2: q }))}
    </>
  );
}
