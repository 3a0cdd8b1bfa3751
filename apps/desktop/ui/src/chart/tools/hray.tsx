// Horizontal ray: a level from its point to the right edge.
import { oneClick } from "../interaction/gestures/creation";
import { hitOf, pointGeometry, within } from "./shared/geometry";
import { LEVEL_BAR, LevelStyle, paintLevel, previewLevel } from "./shared/horizontal";
import { dot, line } from "./shared/icon";
import { pointCoordinates } from "./shared/settings";
import { drawingTool } from "./types";

export const hray = drawingTool({
  kind: "drawing",
  id: "HRAY",
  label: "Horizontal Ray",
  letter: "J",
  name: "Horizontal ray",
  icon: (
    <>
      {dot(6, 14)}
      {line("M6 14h18")}
    </>
  ),
  style: { showPriceLabels: true },
  geometry: pointGeometry,
  hit(g, { x, y, r, tol, paneWidth }) {
    if (within(x, y, g.x1, g.y1, r)) return hitOf(g, "p1");
    return x >= g.x1 - tol && x <= paneWidth && Math.abs(y - g.y1) <= tol ? hitOf(g, "body") : null;
  },
  paint: (d, g, at) => paintLevel(d, g, at, g.x1),
  widen: (_g, span) => span.take(Infinity),
  preview(ctx, at, scene) {
    previewLevel(ctx, at.x, at.y, scene.width);
    ctx.setLineDash([]);
    ctx.fillStyle = "#38bdf8";
    ctx.beginPath();
    ctx.arc(at.x, at.y, 4, 0, Math.PI * 2);
    ctx.fill();
  },
  creation: oneClick,
  settings: { style: LevelStyle, coordinates: pointCoordinates, text: { vertical: true } },
  bar: LEVEL_BAR,
});
