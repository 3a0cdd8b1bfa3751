// Parallel channel: a line through two points, then a click sets the second line's offset.
import { roundTo } from "../../terminal/numbers";
import { twoPoint } from "../interaction/gestures/creation";
import { logicalOf, type ChartPoint, type ChartSpace } from "../interaction/chartPoint";
import type { AnchorPoint } from "../model/drawing";
import { BAND_STYLE, BandStyle, bandGeometry, bandHit, paintBand } from "./shared/channel";
import { line } from "./shared/icon";
import { drawingTool } from "./types";

/** The price of the line p1–p2 at a logical index, interpolated in logical index. */
function linePriceAt(space: ChartSpace, p1: AnchorPoint, p2: AnchorPoint, logical: number): number {
  const l1 = logicalOf(space, p1.time);
  const l2 = logicalOf(space, p2.time);
  if (l1 === null || l2 === null || l1 === l2) return p1.price;
  return p1.price + ((logical - l1) / (l2 - l1)) * (p2.price - p1.price);
}

/** p3 of a channel: at p1's time, p1's price plus the pointer's offset from the line p1–p2. */
function channelWidthPoint(space: ChartSpace, p1: AnchorPoint, p2: AnchorPoint, pointer: ChartPoint): AnchorPoint {
  const offset = pointer.price - linePriceAt(space, p1, p2, pointer.logical);
  return { time: p1.time, price: roundTo(p1.price + offset, space.digits) };
}

export const parallelChannel = drawingTool({
  kind: "drawing",
  id: "PARALLEL_CHANNEL",
  label: "Parallel Channel: two points, then click to set the width",
  letter: "K",
  name: "Parallel channel",
  icon: line("M4 16 20 6M8 22 24 12"),
  style: BAND_STYLE,
  geometry(d, at) {
    const g = bandGeometry(d, at);
    if (g === null || g.edges === undefined || d.p3 === undefined) return g;
    const [, second] = g.edges;
    g.widthHandles = [
      { x: second[0], y: second[1] },
      { x: second[2], y: second[3] },
    ];
    return g;
  },
  hit: bandHit,
  paint: (d, g, at) => paintBand(d, g, at, d.p3 !== undefined),
  cullsByTime: true,
  pagesBack: { extends: false },
  reshape: {
    // The second line keeps its offset while p1 moves.
    p1(drag, next, pt, _p, space) {
      next.previewP1 = pt;
      if (drag.originP3 !== undefined) {
        next.previewP3 = { time: pt.time, price: roundTo(pt.price + (drag.originP3.price - drag.originP1.price), space.digits) };
      }
    },
    p3(drag, next, pt, p, space) {
      const p2 = drag.originP2;
      if (p2 !== undefined) next.previewP3 = channelWidthPoint(space, drag.previewP1, drag.previewP2 ?? p2, p);
      else next.previewP3 = pt;
    },
  },
  creation: twoPoint(channelWidthPoint),
  settings: {
    style: (props) => <BandStyle {...props} midline="Middle line" />,
    coordinates(d, f, patch) {
      const { p1, p2, p3 } = d;
      return (
        <>
          {f.both("Point 1", p1, (q) => patch(p3 === undefined ? { p1: q } : { p1: q, p3: { ...p3, time: q.time } }))}
          {f.both("Point 2", p2, (q) => patch({ p2: q }))}
          {p3 !== undefined && f.row("Second line", f.price("Second line", p3, (q) => patch({ p3: { ...q, time: p1.time } })))}
          <p className="muted">The second line's price at point 1's time; it runs parallel to the first.</p>
        </>
      );
    },
  },
  bar: { colour: "color", line: true },
});
