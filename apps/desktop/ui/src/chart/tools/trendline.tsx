// Trend line: a segment between two points.
import { twoPoint } from "../interaction/gestures/creation";
import { line } from "./shared/icon";
import { lineHit, lineSettings, paintLine } from "./shared/line";
import { anchorGeometry } from "./shared/geometry";
import { drawingTool } from "./types";

export const trendline = drawingTool({
  kind: "drawing",
  id: "TRENDLINE",
  label: "Trendline (BOS/CHoCH)",
  letter: "T",
  name: "Trend line",
  icon: line("M5 21 23 7"),
  geometry: anchorGeometry,
  hit: (g, at) => lineHit(g, at, false),
  paint: (d, g, at) => paintLine(d, g, at, false),
  cullsByTime: true,
  pagesBack: { extends: false },
  creation: twoPoint(),
  settings: lineSettings(false),
  bar: { colour: "color", line: true, textPlaceholder: "Text (PDH...)" },
});
