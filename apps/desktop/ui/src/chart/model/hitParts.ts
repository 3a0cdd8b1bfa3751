// The parts of a drawing a pointer can hit, and what a hit names. Each tool answers these from
// its own hit test; model/hitTest.ts asks the tools in turn.

export const HIT_PARTS = [
  "body",
  "p1",
  "p2",
  "p3",
  "vertex",
  "corner_x1y2",
  "corner_x2y1",
  "edge_x1",
  "edge_x2",
  "edge_y1",
  "edge_y2",
  "pos_entry",
  "pos_tp",
  "pos_sl",
  "pos_right",
] as const;

export type HitPart = (typeof HIT_PARTS)[number];

export interface DrawingHit {
  id: string;
  part: HitPart;
  /** The path vertex under the pointer, for part "vertex". */
  vertexIndex?: number;
}
