// Circle: a centre and a point on its edge.
import { twoPoint } from "../interaction/gestures/creation";
import { Background, LineRow } from "../editing/styleRows";
import { withOpacity } from "../view/paint";
import { hitOf, placeAnchor, within } from "./shared/geometry";
import { dot } from "./shared/icon";
import { stroke } from "./shared/paint";
import { drawingTool } from "./types";

export const circle = drawingTool({
  kind: "drawing",
  id: "CIRCLE",
  label: "Circle: centre, then radius",
  letter: "O",
  name: "Circle",
  icon: (
    <>
      <circle cx="14" cy="14" r="8" fill="none" stroke="currentColor" strokeWidth="1.6" />
      {dot(14, 14)}
      {dot(22, 14)}
    </>
  ),
  style: { fillEnabled: true, fillOpacity: 0.12 },
  geometry(d, at) {
    const a = placeAnchor(at, d.p1);
    const b = d.p2 === undefined ? null : placeAnchor(at, d.p2);
    if (a === null || b === null) return null;
    return { id: d.id, tool: d.tool, x1: a.x, y1: a.y, x2: b.x, y2: b.y, filled: d.style.fillEnabled, lineWidth: d.style.lineWidth };
  },
  hit(g, { x, y, r, d }) {
    if (g.x2 === undefined || g.y2 === undefined) return null;
    if (within(x, y, g.x2, g.y2, r)) return hitOf(g, "p2");
    const radius = Math.hypot(g.x2 - g.x1, g.y2 - g.y1);
    const c = Math.hypot(x - g.x1, y - g.y1);
    return c <= r || Math.abs(c - radius) <= d || (g.filled === true && c <= radius) ? hitOf(g, "body") : null;
  },
  paint(d, g, { ctx, colour }) {
    if (g.x2 === undefined || g.y2 === undefined) return;
    const s = d.style;
    ctx.beginPath();
    ctx.arc(g.x1, g.y1, Math.hypot(g.x2 - g.x1, g.y2 - g.y1), 0, Math.PI * 2);
    if (s.fillEnabled) {
      ctx.fillStyle = withOpacity(s.fillColor, s.fillOpacity);
      ctx.fill();
    }
    stroke(ctx, s, colour);
    ctx.stroke();
  },
  widen(g, span) {
    if (g.x2 === undefined || g.y2 === undefined) return;
    const r = Math.hypot(g.x2 - g.x1, g.y2 - g.y1);
    span.take(g.x1 - r);
    span.take(g.x1 + r);
  },
  creation: twoPoint(),
  settings: {
    style: ({ d, set }) => (
      <>
        <LineRow d={d} set={set} label="Border" />
        <Background d={d} set={set} />
      </>
    ),
    coordinates: (d, f, patch) => (
      <>
        {f.both("Centre", d.p1, (q) => patch({ p1: q }))}
        {f.both("Edge", d.p2, (q) => patch({ p2: q }))}
      </>
    ),
  },
  bar: { colour: "color", line: true },
});
