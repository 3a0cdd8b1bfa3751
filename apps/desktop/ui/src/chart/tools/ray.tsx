// Ray: from the first point through the second and on to the edge of the plot.
import { twoPoint } from "../interaction/gestures/creation";
import { dot, line } from "./shared/icon";
import { lineHit, lineSettings, paintLine } from "./shared/line";
import { anchorGeometry } from "./shared/geometry";
import { drawingTool } from "./types";

export const ray = drawingTool({
  kind: "drawing",
  id: "RAY",
  label: "Ray: runs on past the second point",
  letter: "Y",
  name: "Ray",
  icon: (
    <>
      {dot(6, 20)}
      {line("M6 20 24 8")}
    </>
  ),
  geometry: anchorGeometry,
  hit: (g, at) => lineHit(g, at, true),
  paint: (d, g, at) => paintLine(d, g, at, true),
  spansWidth: true,
  pagesBack: { extends: true },
  creation: twoPoint(),
  settings: lineSettings(true),
  bar: { colour: "color", line: true, textPlaceholder: "Text (PDH...)" },
});
