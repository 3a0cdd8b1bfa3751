// Regression trend: the least-squares line through the closes of a range, with a band of two
// standard deviations.
import { twoPoint } from "../interaction/gestures/creation";
import { BAND_STYLE, BandStyle, bandGeometry, bandHit, paintBand } from "./shared/channel";
import { line } from "./shared/icon";
import { drawingTool } from "./types";

export const regression = drawingTool({
  kind: "drawing",
  id: "REGRESSION",
  label: "Regression Trend: start and end of the range",
  letter: "G",
  name: "Regression trend",
  icon: line("M4 18 24 10M4 13 24 5M4 23 24 15"),
  style: BAND_STYLE,
  geometry: bandGeometry,
  hit: bandHit,
  paint: (d, g, at) => paintBand(d, g, at, true),
  cullsByTime: true,
  creation: twoPoint(),
  settings: {
    style: (props) => (
      <BandStyle {...props} midline="Regression line" note="Fitted to the closes between the two points; the outer lines are 2 standard deviations away." />
    ),
    coordinates(d, f, patch) {
      const { p1, p2 } = d;
      return (
        <>
          {f.row("Start", f.time("Start", p1, (q) => patch({ p1: q })))}
          {p2 !== undefined && f.row("End", f.time("End", p2, (q) => patch({ p2: q })))}
        </>
      );
    },
  },
  bar: { colour: "color", line: true },
});
