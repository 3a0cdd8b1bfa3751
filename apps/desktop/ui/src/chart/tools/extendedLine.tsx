// Extended line: through two points, on past both.
import { twoPoint } from "../interaction/gestures/creation";
import { line } from "./shared/icon";
import { lineHit, lineSettings, paintLine } from "./shared/line";
import { anchorGeometry } from "./shared/geometry";
import { drawingTool } from "./types";

export const extendedLine = drawingTool({
  kind: "drawing",
  id: "EXTENDED_LINE",
  label: "Extended Line",
  letter: "E",
  name: "Extended line",
  icon: line("M3 22 25 6"),
  style: { extendLeft: true, extendRight: true },
  geometry: anchorGeometry,
  hit: (g, at) => lineHit(g, at, false),
  paint: (d, g, at) => paintLine(d, g, at, false),
  spansWidth: true,
  pagesBack: { extends: false },
  creation: twoPoint(),
  settings: lineSettings(false),
  bar: { colour: "color", line: true, textPlaceholder: "Text (PDH...)" },
});
