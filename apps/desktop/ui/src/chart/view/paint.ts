// Canvas rules shared by everything the overlay paints: colours with opacity, text on a
// coloured box, dashes, label boxes and handles. All in media (CSS pixel) coordinates.

export type Ctx = CanvasRenderingContext2D;

export const LABEL_FONT = "600 11px Inter, sans-serif";
export const DARK_TEXT = "#0b0f17";
export const HANDLE_SELECTED = "#facc15";
export const DEFAULT_DRAWING_COLOR = "#38bdf8";
export const STATS_FILL = "rgba(15, 23, 42, 0.92)";

const HEX = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i;

// Colour texts by colour and opacity: every painted drawing asks for a few on every frame.
const withOpacities = new Map<string, Map<number, string>>();

/** A three- or six-digit hex colour at an opacity; any other colour text as it is. */
export function withOpacity(color: string, opacity: number): string {
  let byOpacity = withOpacities.get(color);
  if (byOpacity === undefined) {
    if (withOpacities.size > 500) withOpacities.clear();
    byOpacity = new Map();
    withOpacities.set(color, byOpacity);
  }
  let text = byOpacity.get(opacity);
  if (text === undefined) {
    if (byOpacity.size > 100) byOpacity.clear();
    const m = HEX.exec(color);
    if (!m?.[1]) text = color;
    else {
      const hex = m[1].length === 3 ? m[1].replace(/./g, (c) => c + c) : m[1];
      const n = Number.parseInt(hex, 16);
      text = `rgba(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255}, ${opacity})`;
    }
    byOpacity.set(opacity, text);
  }
  return text;
}

/** Dark text on a light background, white on a dark one; dark for anything but six hex digits. */
export function contrastText(background: string): string {
  if (!/^#[0-9a-f]{6}$/i.test(background)) return DARK_TEXT;
  const n = Number.parseInt(background.slice(1), 16);
  const luminance = (0.299 * ((n >> 16) & 255) + 0.587 * ((n >> 8) & 255) + 0.114 * (n & 255)) / 255;
  return luminance > 0.6 ? DARK_TEXT : "#ffffff";
}

export type LineStyle = "solid" | "dashed" | "dotted";

export function dashFor(style: string, width: number): number[] {
  if (style === "dashed") return [4 + 2 * width, 3 + width];
  if (style === "dotted") return [width, 2 * width];
  return [];
}

export function roundRect(ctx: Ctx, x: number, y: number, w: number, h: number, r: number): void {
  const radius = Math.max(0, Math.min(r, w / 2, h / 2));
  ctx.beginPath();
  ctx.moveTo(x + radius, y);
  ctx.arcTo(x + w, y, x + w, y + h, radius);
  ctx.arcTo(x + w, y + h, x, y + h, radius);
  ctx.arcTo(x, y + h, x, y, radius);
  ctx.arcTo(x, y, x + w, y, radius);
  ctx.closePath();
}

/** A label box: the text 6 pixels in, 19 high, corner radius 4. Answers its width. */
export function labelBox(ctx: Ctx, x: number, y: number, text: string, background: string, color: string): number {
  const w = labelWidth(ctx, text);
  ctx.font = LABEL_FONT;
  ctx.fillStyle = background;
  roundRect(ctx, x, y, w, 19, 4);
  ctx.fill();
  ctx.fillStyle = color;
  ctx.textAlign = "left";
  ctx.textBaseline = "alphabetic";
  ctx.fillText(text, x + 6, y + 13);
  return w;
}

// Label widths by text: prices repeat from frame to frame. Emptied when it grows large.
const labelWidths = new Map<string, number>();

export function labelWidth(ctx: Ctx, text: string): number {
  let w = labelWidths.get(text);
  if (w === undefined) {
    if (labelWidths.size > 2000) labelWidths.clear();
    ctx.font = LABEL_FONT;
    w = ctx.measureText(text).width + 12;
    labelWidths.set(text, w);
  }
  return w;
}

export function handle(ctx: Ctx, x: number, y: number, radius: number, color: string): void {
  ctx.beginPath();
  ctx.arc(x, y, radius, 0, Math.PI * 2);
  ctx.fillStyle = DARK_TEXT;
  ctx.fill();
  ctx.lineWidth = 1.75;
  ctx.strokeStyle = color;
  ctx.setLineDash([]);
  ctx.stroke();
}

/** A horizontal line across the plot at height y. */
export function hLine(ctx: Ctx, y: number, x0: number, x1: number, color: string, width: number, dash: readonly number[]): void {
  ctx.beginPath();
  ctx.strokeStyle = color;
  ctx.lineWidth = width;
  ctx.setLineDash(dash as number[]);
  ctx.moveTo(x0, y);
  ctx.lineTo(x1, y);
  ctx.stroke();
  ctx.setLineDash([]);
}
