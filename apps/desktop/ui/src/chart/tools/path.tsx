// Path: a polyline clicked point by point; a double click, Enter or a right-click ends it.
import { CLICK_PX, DOUBLE_CLICK_MS, anchor, freshDraft, type Creation, type CreationContext, type Draft } from "../interaction/gestures/creation";
import { LineEnds, LineRow } from "../editing/styleRows";
import type { ScreenPoint } from "../model/geometry";
import { anchorHandles } from "./shared/paint";
import { hitOf, pointsGeometry, within } from "./shared/geometry";
import { paintPoints, strokeHit } from "./shared/freehand";
import { dot, line } from "./shared/icon";
import { drawingTool } from "./types";

export const MAX_PATH_POINTS = 100;

function finishPath<T extends string>(draft: Draft<T>, c: CreationContext<T>): boolean {
  const points = draft.points;
  if (points === undefined || points.length < 2) return false;
  c.create({ tool: draft.tool, p1: draft.p1, points });
  return true;
}

const clickPath: NonNullable<Creation["press"]> = (draft, p, e, c) => {
  const last = draft.lastClick;
  const click = { time: e.time, x: e.x, y: e.y };
  if (draft.points === undefined) return freshDraft(draft.tool, p, e, { points: [anchor(p)], lastClick: click });
  if (last !== undefined && e.time - last.time < DOUBLE_CLICK_MS && Math.hypot(e.x - last.x, e.y - last.y) < CLICK_PX) {
    return finishPath(draft, c) ? null : { ...draft, lastClick: click };
  }
  const next = { ...draft, points: [...draft.points, anchor(p)], lastClick: click };
  if (next.points.length >= MAX_PATH_POINTS && finishPath(next, c)) return null;
  return next;
};

const pathCreation: Creation = {
  magnet: true,
  start: (tool, p, e) => freshDraft(tool, p, e, { points: [anchor(p)], lastClick: { time: e.time, x: e.x, y: e.y } }),
  press: clickPath,
  finish: (draft, c) => finishPath(draft, c),
  key(draft, k, c) {
    if (k.key === "Enter") {
      return finishPath(draft, c) ? null : draft;
    }
    if (k.key === "Backspace" || k.key === "Delete") {
      const points = (draft.points ?? []).slice(0, -1);
      return points.length === 0 ? null : { ...draft, points, p1: points[0] ?? draft.p1 };
    }
    return undefined;
  },
  trailsPointer: true,
};

export const path = drawingTool({
  kind: "drawing",
  id: "PATH",
  label: "Path: click each point; double-click, Enter or right-click to finish",
  letter: "P",
  name: "Path",
  icon: (
    <>
      {line("M5 20 11 9 17 17 23 7")}
      {dot(5, 20)}
      {dot(11, 9)}
      {dot(17, 17)}
      {dot(23, 7)}
    </>
  ),
  maxPoints: MAX_PATH_POINTS,
  geometry: pointsGeometry,
  hit(g, at) {
    const points = g.points ?? [];
    for (let i = points.length - 1; i >= 0; i--) {
      const p = points[i] as ScreenPoint;
      if (within(at.x, at.y, p.x, p.y, at.r)) return { ...hitOf(g, "vertex"), vertexIndex: i };
    }
    return strokeHit(g, at);
  },
  paint: (d, g, at) => paintPoints(d, g, at, false),
  handles: (ctx, g) => anchorHandles(ctx, g),
  cullsByTime: true,
  reshape: {
    vertex(drag, next, pt) {
      const points = (drag.previewPoints ?? drag.originPoints ?? []).slice();
      if (drag.vertexIndex !== undefined && drag.vertexIndex < points.length) points[drag.vertexIndex] = pt;
      next.previewPoints = points;
      next.previewP1 = points[0] ?? drag.originP1;
    },
  },
  creation: pathCreation,
  settings: {
    style: ({ d, set }) => (
      <>
        <LineRow d={d} set={set} />
        <LineEnds d={d} set={set} />
      </>
    ),
    coordinates(d, f, patch) {
      const points = d.points ?? [d.p1];
      return <>{points.map((p, i) => f.both(`Point ${i + 1}`, p, (q) => patch({ points: points.map((x, j) => (j === i ? q : x)) })))}</>;
    },
  },
  bar: { colour: "color", line: true },
});
