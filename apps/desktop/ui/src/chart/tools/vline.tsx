// Vertical line: a moment in time, across the whole pane.
import { oneClick } from "../interaction/gestures/creation";
import { LineRow } from "../editing/styleRows";
import { hitOf, pointGeometry } from "./shared/geometry";
import { line } from "./shared/icon";
import { label, labelTextWidth, segment, stroke } from "./shared/paint";
import { drawingTool } from "./types";

export const vline = drawingTool({
  kind: "drawing",
  id: "VLINE",
  label: "Vertical Line (session open, news)",
  letter: "V",
  name: "Vertical line",
  icon: line("M14 4v20"),
  geometry: pointGeometry,
  hit: (g, { x, d }) => (Math.abs(x - g.x1) <= d ? hitOf(g, "body") : null),
  paint(d, g, { ctx, colour, scene }) {
    const s = d.style;
    stroke(ctx, s, colour);
    segment(ctx, g.x1, 0, g.x1, scene.height);
    if (s.label !== "") {
      // Turned to read upwards along the line, its end 8 pixels below the top.
      ctx.save();
      ctx.translate(g.x1, 8);
      ctx.rotate(-Math.PI / 2);
      const w = labelTextWidth(ctx, s);
      label(ctx, s, -w / 2, 0);
      ctx.restore();
    }
  },
  cullsByTime: true,
  preview(ctx, at, scene) {
    ctx.beginPath();
    ctx.moveTo(at.x, 0);
    ctx.lineTo(at.x, scene.height);
    ctx.stroke();
  },
  creation: oneClick,
  settings: {
    style: LineRow,
    coordinates: (d, f, patch) => f.row("Time", f.time("Time", d.p1, (q) => patch({ p1: q }))),
    text: { vertical: true },
  },
  bar: { colour: "color", line: true, textPlaceholder: "Text (PDH...)" },
});
