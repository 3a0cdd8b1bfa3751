// Fibonacci retracement: the levels between two prices, with their fills, labels and prices.
import { formatPrice, roundTo } from "../../terminal/numbers";
import { twoPoint } from "../interaction/gestures/creation";
import { Check, Choice, Colour, NumberField, Opacity, STYLES, WIDTHS } from "../editing/fields";
import { Extend, FONT_SIZES, H_ALIGN_LABELS, Row } from "../editing/styleRows";
import { TEXT_H_ALIGNS, fibLevelColor, type Drawing } from "../model/drawing";
import type { DrawingGeometry } from "../model/geometry";
import { withOpacity } from "../view/paint";
import type { OverlayScene } from "../view/overlay";
import { anchorGeometry, anchorHit, hitOf, insideBox } from "./shared/geometry";
import { line } from "./shared/icon";
import { fontOf, segment, stroke } from "./shared/paint";
import { pointCoordinates } from "./shared/settings";
import { drawingTool, type EditProps } from "./types";
import type { Ctx } from "../view/paint";

function paintFibonacci(ctx: Ctx, d: Drawing, g: DrawingGeometry, scene: OverlayScene, colour: string, digits: number): void {
  if (g.x2 === undefined || g.y2 === undefined || d.p2 === undefined) return;
  const s = d.style;
  const leftX = Math.min(g.x1, g.x2);
  const from = s.extendLeft ? 0 : leftX;
  const to = s.extendRight ? scene.width : Math.max(Math.max(g.x1, g.x2), leftX + 40);
  const delta = d.p2.price - d.p1.price;
  const levels: { value: number; y: number; colour: string; price: number }[] = [];
  for (const level of s.fibLevels) {
    if (!level.enabled) continue;
    const price = s.fibReverse ? d.p1.price + delta * level.value : d.p2.price - delta * level.value;
    const y = scene.toY(price);
    if (y !== null) levels.push({ value: level.value, y, colour: level.color, price });
  }
  levels.sort((a, b) => a.value - b.value);
  if (s.fillEnabled) {
    for (let i = 1; i < levels.length; i++) {
      const a = levels[i - 1];
      const b = levels[i];
      if (a === undefined || b === undefined) continue;
      ctx.fillStyle = withOpacity(b.colour, s.fillOpacity);
      ctx.fillRect(from, Math.min(a.y, b.y), to - from, Math.abs(b.y - a.y));
    }
  }
  if (s.fibShowTrendLine) {
    ctx.strokeStyle = withOpacity(colour, 0.65 * s.lineOpacity);
    ctx.lineWidth = 1;
    ctx.setLineDash([4, 4]);
    segment(ctx, g.x1, g.y1, g.x2, g.y2);
  }
  ctx.font = fontOf(s);
  for (const level of levels) {
    stroke(ctx, s, level.colour);
    segment(ctx, from, level.y, to, level.y);
    if (!s.fibShowLevels && !s.fibShowPrices) continue;
    const price = formatPrice(level.price, digits);
    const text = s.fibShowLevels && s.fibShowPrices ? `${level.value} (${price})` : s.fibShowLevels ? String(level.value) : price;
    ctx.fillStyle = withOpacity(level.colour, s.lineOpacity);
    ctx.textBaseline = "bottom";
    ctx.textAlign = s.textHAlign === "right" ? "right" : s.textHAlign === "center" ? "center" : "left";
    const x = s.textHAlign === "right" ? to - 4 : s.textHAlign === "center" ? (from + to) / 2 : from + 4;
    ctx.fillText(text, x, level.y - 1);
  }
  ctx.setLineDash([]);
  ctx.textBaseline = "alphabetic";
}

function FibStyle({ d, set }: EditProps) {
  const s = d.style;
  const levels = s.fibLevels;
  const setLevel = (i: number, patch: Partial<(typeof levels)[number]>) => set({ fibLevels: levels.map((l, j) => (j === i ? { ...l, ...patch } : l)) });
  return (
    <>
      <Row label="Trend line">
        <Check label="Show" checked={s.fibShowTrendLine} onChange={(fibShowTrendLine) => set({ fibShowTrendLine })} />
        <Colour label="Trend line colour" value={s.color} onChange={(color) => set({ color })} />
      </Row>
      <Row label="Levels line">
        <Choice label="Line width" value={s.lineWidth} options={WIDTHS} onChange={(lineWidth) => set({ lineWidth })} />
        <Choice label="Line style" value={s.lineStyle} options={STYLES} onChange={(lineStyle) => set({ lineStyle })} />
        <Opacity label="Levels opacity" value={s.lineOpacity} onChange={(lineOpacity) => set({ lineOpacity })} />
      </Row>
      <div className="vn-dd-levels">
        {levels.map((l, i) => (
          <div key={i} className="vn-dd-level">
            <input type="checkbox" aria-label={`Show level ${l.value}`} checked={l.enabled} onChange={(e) => setLevel(i, { enabled: e.target.checked })} />
            <NumberField label={`Level ${l.value}`} value={l.value} step={0.001} format={String} onChange={(value) => setLevel(i, { value })} />
            <Colour label={`Level ${l.value} colour`} value={l.color} onChange={(color) => setLevel(i, { color })} />
            <button type="button" className="icon" aria-label={`Remove level ${l.value}`} onClick={() => set({ fibLevels: levels.filter((_, j) => j !== i) })}>
              ×
            </button>
          </div>
        ))}
      </div>
      <button
        type="button"
        onClick={() => {
          const value = roundTo(levels.reduce((m, l) => Math.max(m, l.value), 0) + 0.5, 3);
          set({ fibLevels: [...levels, { value, enabled: true, color: fibLevelColor(value) }] });
        }}
      >
        + Add level
      </button>
      <Extend d={d} set={set} />
      <Row label="Background">
        <Check label="Fill between levels" checked={s.fillEnabled} onChange={(fillEnabled) => set({ fillEnabled })} />
        <Opacity label="Fill opacity" value={s.fillOpacity} max={60} onChange={(fillOpacity) => set({ fillOpacity })} />
      </Row>
      <Row label="Labels">
        <Check label="Levels" checked={s.fibShowLevels} onChange={(fibShowLevels) => set({ fibShowLevels })} />
        <Check label="Prices" checked={s.fibShowPrices} onChange={(fibShowPrices) => set({ fibShowPrices })} />
        <Choice label="Labels position" value={s.textHAlign} options={TEXT_H_ALIGNS.map((a) => [a, H_ALIGN_LABELS[a]] as const)} onChange={(textHAlign) => set({ textHAlign })} />
      </Row>
      <Row label="Font">
        <Choice label="Font size" value={s.fontSize} options={FONT_SIZES} onChange={(fontSize) => set({ fontSize })} />
      </Row>
      <Check label="Reverse" checked={s.fibReverse} onChange={(fibReverse) => set({ fibReverse })} />
    </>
  );
}

export const fibonacci = drawingTool({
  kind: "drawing",
  id: "FIBONACCI",
  label: "Fibonacci Retracement",
  letter: "F",
  name: "Fib retracement",
  icon: line("M5 6h18M5 11h18M5 15h18M5 22h18"),
  style: { color: "#a855f7", lineWidth: 1, fillEnabled: true, textHAlign: "left" },
  geometry: anchorGeometry,
  hit: (g, at) => anchorHit(g, at) ?? (insideBox(g, at) ? hitOf(g, "body") : null),
  paint: (d, g, at) => paintFibonacci(at.ctx, d, g, at.scene, at.colour, at.frame.digits),
  cullsByTime: true,
  creation: twoPoint(),
  settings: { style: FibStyle, coordinates: pointCoordinates },
  bar: { colour: "color", line: true },
});
