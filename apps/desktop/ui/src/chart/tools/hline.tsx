// Horizontal line: a level across the whole plot.
import { oneClick } from "../interaction/gestures/creation";
import { HANDLE_SELECTED, handle } from "../view/paint";
import { hitOf, pointGeometry } from "./shared/geometry";
import { LEVEL_BAR, LevelStyle, paintLevel, previewLevel } from "./shared/horizontal";
import { line } from "./shared/icon";
import { drawingTool } from "./types";

export const hline = drawingTool({
  kind: "drawing",
  id: "HLINE",
  label: "Horizontal Line (PDH/PDL)",
  letter: "H",
  name: "Horizontal line",
  icon: line("M4 14h20"),
  style: { showPriceLabels: true },
  geometry: pointGeometry,
  hit: (g, { x, y, paneWidth, tol }) => (x >= 0 && x <= paneWidth && Math.abs(y - g.y1) <= tol ? hitOf(g, "body") : null),
  paint: (d, g, at) => paintLevel(d, g, at, 0),
  handles: (ctx, g, scene) => handle(ctx, scene.width / 2, g.y1, 5.5, HANDLE_SELECTED),
  spansWidth: true,
  preview: (ctx, at, scene) => previewLevel(ctx, 0, at.y, scene.width),
  creation: oneClick,
  settings: {
    style: LevelStyle,
    coordinates: (d, f, patch) => f.row("Price", f.price("Price", d.p1, (q) => patch({ p1: q }))),
    text: { vertical: true },
  },
  bar: LEVEL_BAR,
});
