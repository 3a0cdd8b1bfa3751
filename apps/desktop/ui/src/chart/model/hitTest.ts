// Which drawing, and which of its parts, lies under the pointer. The topmost drawing (the
// last in the list) is tested first and the first hit wins; each tool tests its own parts.

import { drawingToolDef } from "../tools/registry";
import { anchorHit } from "../tools/shared/geometry";
import type { DrawingGeometry } from "./geometry";
import type { DrawingHit } from "./hitParts";

export const HANDLE_RADIUS = 8;
export const LINE_TOLERANCE = 7;

function hitOne(g: DrawingGeometry, x: number, y: number, paneWidth: number, r: number, tol: number): DrawingHit | null {
  const d = g.lineWidth === undefined ? tol : tol + Math.max(0, g.lineWidth - 2) / 2;
  const at = { x, y, paneWidth, r, tol, d };
  const def = drawingToolDef(g.tool);
  // A tool this program does not make offers its anchors' handles.
  return def === undefined ? anchorHit(g, at) : def.hit(g, at);
}

/** The drawing part under the pointer, testing the topmost drawing first. */
export function hitTestDrawings(
  x: number,
  y: number,
  list: readonly DrawingGeometry[],
  paneWidth: number,
  handleRadius = HANDLE_RADIUS,
  lineTolerance = LINE_TOLERANCE,
): DrawingHit | null {
  for (let i = list.length - 1; i >= 0; i--) {
    const found = hitOne(list[i] as DrawingGeometry, x, y, paneWidth, handleRadius, lineTolerance);
    if (found !== null) return found;
  }
  return null;
}
