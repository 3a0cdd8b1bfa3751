// Text callout: a box of text at a point, measured with its own font.
import { oneClick } from "../interaction/gestures/creation";
import { Check, Colour, Opacity } from "../editing/fields";
import { Background, Row } from "../editing/styleRows";
import type { Drawing } from "../model/drawing";
import type { DrawingGeometry } from "../model/geometry";
import { HANDLE_SELECTED, handle, roundRect, withOpacity, type Ctx } from "../view/paint";
import { fontOf, lineHeight } from "./shared/paint";
import { hitOf, placeAnchor } from "./shared/geometry";
import { line } from "./shared/icon";
import { pointCoordinates } from "./shared/settings";
import { drawingTool } from "./types";

// A text box not measured yet is taken at a typical one-line size.
const UNMEASURED_TEXT_WIDTH = 90;
const UNMEASURED_TEXT_HEIGHT = 24;

let measureCtx: CanvasRenderingContext2D | null | undefined;
function textContext(): CanvasRenderingContext2D | null {
  if (measureCtx === undefined) measureCtx = typeof document === "undefined" ? null : document.createElement("canvas").getContext("2d");
  return measureCtx;
}

function textLines(d: Drawing): string[] {
  const label = d.style.label;
  return label === "" ? ["Note"] : label.split("\n");
}

// A text box's size depends only on its drawing record, which a change replaces: measured once.
const textBoxes = new WeakMap<Drawing, { width: number; height: number }>();

/** The box of a text drawing as painted: the hit test of the gestures measures it the same way. */
export function measureTextBox(d: Drawing): { width: number; height: number } {
  const known = textBoxes.get(d);
  if (known !== undefined) return known;
  const box = measureLines(d);
  textBoxes.set(d, box);
  return box;
}

function measureLines(d: Drawing): { width: number; height: number } {
  const lines = textLines(d);
  const ctx = textContext();
  let widest = 0;
  for (const line of lines) {
    if (ctx !== null) {
      ctx.font = fontOf(d.style);
      widest = Math.max(widest, ctx.measureText(line).width);
    } else widest = Math.max(widest, 0.6 * d.style.fontSize * line.length);
  }
  return { width: Math.max(24, widest + 16), height: lines.length * lineHeight(d.style) + 10 };
}

function paintText(ctx: Ctx, d: Drawing, g: DrawingGeometry, colour: string, selected: boolean): void {
  const s = d.style;
  const box = measureTextBox(d);
  const x = g.x1;
  const y = g.y1 - box.height;
  roundRect(ctx, x, y, box.width, box.height, 5);
  if (s.fillEnabled) {
    ctx.fillStyle = withOpacity(s.fillColor, s.fillOpacity);
    ctx.fill();
  }
  if (s.textBorder || selected) {
    ctx.strokeStyle = selected ? HANDLE_SELECTED : withOpacity(colour, s.lineOpacity);
    ctx.lineWidth = selected ? 2 : Math.min(2, s.lineWidth);
    ctx.setLineDash([]);
    ctx.stroke();
  }
  ctx.font = fontOf(s);
  ctx.fillStyle = s.textColor;
  ctx.textBaseline = "top";
  const lh = lineHeight(s);
  ctx.textAlign = s.textHAlign === "right" ? "right" : s.textHAlign === "center" ? "center" : "left";
  const tx = s.textHAlign === "right" ? x + box.width - 8 : s.textHAlign === "center" ? x + box.width / 2 : x + 8;
  textLines(d).forEach((line, i) => ctx.fillText(line, tx, y + 5 + i * lh));
  ctx.textBaseline = "alphabetic";
}

export const text = drawingTool({
  kind: "drawing",
  id: "TEXT",
  label: "Text Callout",
  letter: "N",
  name: "Text",
  icon: line("M7 7h14M14 7v15"),
  style: { fillEnabled: true, fillColor: "#0f172a", fillOpacity: 0.92, label: "Setup note", textColor: "#38bdf8", bold: true, textBorder: true },
  geometry(d, at) {
    const a = placeAnchor(at, d.p1);
    if (a === null) return null;
    const g: DrawingGeometry = { id: d.id, tool: d.tool, x1: a.x, y1: a.y };
    if (at.measureText !== undefined) {
      const box = at.measureText(d);
      g.textWidth = box.width;
      g.textHeight = box.height;
    }
    return g;
  },
  hit(g, { x, y }) {
    const w = g.textWidth ?? UNMEASURED_TEXT_WIDTH;
    const h = g.textHeight ?? UNMEASURED_TEXT_HEIGHT;
    return x >= g.x1 - 6 && x <= g.x1 + w + 6 && y >= g.y1 - h && y <= g.y1 + 8 ? hitOf(g, "body") : null;
  },
  paint: (d, g, at) => paintText(at.ctx, d, g, at.colour, at.selected),
  handles: (ctx, g) => handle(ctx, g.x1, g.y1, 5.5, HANDLE_SELECTED),
  creation: oneClick,
  settings: {
    style: ({ d, set }) => (
      <>
        <Background d={d} set={set} />
        <Row label="Border">
          <Check label="Show border" checked={d.style.textBorder} onChange={(textBorder) => set({ textBorder })} />
          <Colour label="Border colour" value={d.style.color} onChange={(color) => set({ color })} />
          <Opacity label="Border opacity" value={d.style.lineOpacity} onChange={(lineOpacity) => set({ lineOpacity })} />
        </Row>
      </>
    ),
    coordinates: pointCoordinates,
    text: { vertical: false, opensOnText: true },
  },
  bar: { colour: "textColor", line: false, textPlaceholder: "Annotation..." },
});
