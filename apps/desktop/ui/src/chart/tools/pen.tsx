// Pen: a freehand stroke, thinned when it ends.
import { anchor, freshDraft, type Creation } from "../interaction/gestures/creation";
import { LineRow } from "../editing/styleRows";
import type { AnchorPoint } from "../model/drawing";
import { simplifyStroke } from "../model/geometry";
import { anchorHandles } from "./shared/paint";
import { pointsGeometry } from "./shared/geometry";
import { paintPoints, strokeHit } from "./shared/freehand";
import { line } from "./shared/icon";
import { drawingTool } from "./types";

export const MAX_PEN_POINTS = 300;
const PEN_STEP_PX = 1.5;

const penCreation: Creation = {
  magnet: false,
  start: (tool, p, e) => freshDraft(tool, p, e, { points: [anchor(p)], trail: [{ x: e.x, y: e.y }] }),
  move(draft, p, e) {
    const trail = draft.trail ?? [];
    const last = trail[trail.length - 1];
    if (last !== undefined && Math.hypot(e.x - last.x, e.y - last.y) < PEN_STEP_PX) return draft;
    const points = draft.points ?? [];
    return { ...draft, trail: [...trail, { x: e.x, y: e.y }], points: [...points, anchor(p)] };
  },
  release(draft, _p, _e, c) {
    const trail = draft.trail ?? [];
    const points = draft.points ?? [];
    if (points.length < 2) return null;
    const kept = simplifyStroke(trail, MAX_PEN_POINTS).map((i) => points[i] as AnchorPoint);
    c.create({ tool: draft.tool, p1: kept[0] ?? draft.p1, points: kept });
    return null;
  },
  dropsOnCancel: true,
};

export const pen = drawingTool({
  kind: "drawing",
  id: "PEN",
  label: "Pen: drag to draw freehand",
  letter: "B",
  name: "Pen",
  icon: line("M5 20c3-6 6 2 9-4s5-6 9-9"),
  maxPoints: MAX_PEN_POINTS,
  geometry: pointsGeometry,
  hit: strokeHit,
  paint: (d, g, at) => paintPoints(d, g, at, true),
  handles: (ctx, g) => anchorHandles(ctx, g, 4.5),
  cullsByTime: true,
  creation: penCreation,
  settings: {
    style: LineRow,
    coordinates: () => <p className="muted">A freehand drawing has no points to edit: drag it to move it.</p>,
  },
  bar: { colour: "color", line: true },
});
