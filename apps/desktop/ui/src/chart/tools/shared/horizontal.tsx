// What the horizontal line and the horizontal ray share: a level at one price, its price tag
// at the right edge and its label along it.
import { formatPrice } from "../../../terminal/numbers";
import { Check } from "../../editing/fields";
import { LineRow } from "../../editing/styleRows";
import type { Drawing } from "../../model/drawing";
import type { DrawingGeometry } from "../../model/geometry";
import { contrastText, labelBox, labelWidth, type Ctx } from "../../view/paint";
import type { EditProps, PaintInput } from "../types";
import { label, labelTextWidth, segment, stroke } from "./paint";

/** The level from `start` to the right edge. */
export function paintLevel(d: Drawing, g: DrawingGeometry, at: PaintInput, start: number): void {
  const { ctx, frame, colour } = at;
  const { width } = at.scene;
  const s = d.style;
  stroke(ctx, s, colour);
  segment(ctx, start, g.y1, width, g.y1);
  if (s.showPriceLabels) {
    const text = formatPrice(d.p1.price, frame.digits);
    const w = labelWidth(ctx, text);
    labelBox(ctx, Math.max(8, width - w - 4), g.y1 - 9.5, text, colour, contrastText(colour));
  }
  if (s.label !== "") {
    const priceBox = s.showPriceLabels ? labelWidth(ctx, formatPrice(d.p1.price, frame.digits)) + 8 : 0;
    const half = labelTextWidth(ctx, s) / 2;
    const x = s.textHAlign === "left" ? start + 8 + half : s.textHAlign === "center" ? (start + width) / 2 : width - 8 - priceBox - half;
    label(ctx, s, x, g.y1);
  }
}

/** The dashed level before the click. */
export function previewLevel(ctx: Ctx, start: number, y: number, width: number): void {
  ctx.beginPath();
  ctx.moveTo(start, y);
  ctx.lineTo(width, y);
  ctx.stroke();
}

export function LevelStyle({ d, set }: EditProps) {
  return (
    <>
      <LineRow d={d} set={set} />
      <Check label="Price label" checked={d.style.showPriceLabels} onChange={(showPriceLabels) => set({ showPriceLabels })} />
    </>
  );
}

export const LEVEL_BAR = { colour: "color", line: true, textPlaceholder: "Text (PDH...)", levelLabels: true } as const;
