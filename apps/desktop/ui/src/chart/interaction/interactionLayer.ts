// The gesture marks on the overlay: the tool previews before a click, the measure and the
// magnet mark. Painted on every frame (they follow the pointer); the draft itself is
// painted with the drawings.
import { formatPrice } from "../../terminal/numbers";
import type { OverlayFrame, OverlayLayer, OverlayScene } from "../view/overlay";
import { DARK_TEXT, HANDLE_SELECTED, labelBox, roundRect } from "../view/paint";
import { drawingToolDef } from "../tools/registry";
import { screenOf, type ChartSpace } from "./chartPoint";
import type { DrawingGestures } from "./gestures/machine";

const PREVIEW = "rgba(56, 189, 248, 0.75)";

export class InteractionLayer implements OverlayLayer {
  constructor(
    private readonly gestures: () => DrawingGestures | null,
    private readonly space: () => ChartSpace | null,
    private readonly tool: () => string,
  ) {}

  key(): string | null {
    return null;
  }

  paint(ctx: CanvasRenderingContext2D, frame: OverlayFrame, scene: OverlayScene): void {
    const g = this.gestures();
    const space = this.space();
    if (g === null || space === null) return;
    const tool = this.tool();
    const hover = g.hoverPoint;
    const preview = drawingToolDef(tool)?.preview;
    if (!frame.hideAllDrawings && g.draft === null && hover !== null && preview !== undefined) {
      const at = screenOf(space, hover);
      if (at !== null) {
        ctx.save();
        ctx.strokeStyle = PREVIEW;
        ctx.lineWidth = 1.25;
        ctx.setLineDash([4, 4]);
        preview(ctx, at, scene);
        ctx.restore();
      }
    }
    const m = g.measure;
    if (m !== null) {
      const a = screenOf(space, m.p1);
      const b = screenOf(space, m.p2);
      if (a !== null && b !== null) {
        const up = m.p2.price >= m.p1.price;
        const colour = up ? "#38bdf8" : "#f97316";
        const left = Math.min(a.x, b.x);
        const top = Math.min(a.y, b.y);
        ctx.save();
        ctx.fillStyle = up ? "rgba(56, 189, 248, 0.16)" : "rgba(249, 115, 22, 0.16)";
        ctx.strokeStyle = colour;
        ctx.lineWidth = 1.5;
        roundRect(ctx, left, top, Math.abs(b.x - a.x), Math.abs(b.y - a.y), 0);
        ctx.fill();
        ctx.stroke();
        const d = m.p2.price - m.p1.price;
        const sign = d >= 0 ? "+" : "-";
        const points = space.pointSize > 0 ? Math.round(Math.abs(d) / space.pointSize) : 0;
        const pct = m.p1.price !== 0 ? (Math.abs(d) / m.p1.price) * 100 : 0;
        const bars = Math.abs(Math.round(m.logical2 - m.logical1));
        const text = `${sign}${formatPrice(Math.abs(d), space.digits)} (${sign}${points.toLocaleString("en-US")} pts | ${sign}${pct.toFixed(2)}%) • ${bars} bars`;
        labelBox(ctx, left + 6, Math.max(8, top - 24), text, colour, DARK_TEXT);
        ctx.restore();
      }
    }
    const snap = g.magnetSnapPoint;
    if (snap !== null) {
      const at = screenOf(space, snap);
      if (at !== null) {
        ctx.save();
        ctx.beginPath();
        ctx.arc(at.x, at.y, 6.5, 0, Math.PI * 2);
        ctx.fillStyle = "rgba(250, 204, 21, 0.25)";
        ctx.fill();
        ctx.strokeStyle = HANDLE_SELECTED;
        ctx.lineWidth = 1.75;
        ctx.stroke();
        ctx.restore();
      }
    }
  }
}
