// What the long and the short position share: entry, target and stop zones drawn from one
// click, the open result against the last price, and the order ticket they can fill.
import { formatMoney, formatPrice, roundTo } from "../../../terminal/numbers";
import { moneyAtTarget } from "../../../terminal/tradingMath";
import { anchor, freshDraft, isFar, type Creation } from "../../interaction/gestures/creation";
import { logicalOf, type ChartPoint, type ChartSpace } from "../../interaction/chartPoint";
import { Colour, NumberField, Opacity } from "../../editing/fields";
import { Row, Stats } from "../../editing/styleRows";
import type { Drawing } from "../../model/drawing";
import { logicalToTime, type DrawingGeometry } from "../../model/geometry";
import type { DrawingHit } from "../../model/hitParts";
import { HANDLE_SELECTED, LABEL_FONT, STATS_FILL, contrastText, handle, labelBox, labelWidth, roundRect, withOpacity } from "../../view/paint";
import type { DrawingToolDef, HitInput, PaintInput } from "../types";
import { anchorGeometry, between, hitOf, within } from "./geometry";
import { showsStats } from "./paint";

export type PositionTool = "LONG_POSITION" | "SHORT_POSITION";

/**
 * Entry, target and stop of a position drawn at `entry`: reward to risk 2 at a default
 * distance, or with the pointer's distance as the target and half of it as the stop.
 */
export function positionAnchors(space: ChartSpace, tool: PositionTool, entry: ChartPoint, pointer: ChartPoint | null) {
  const point = space.pointSize;
  const endLogical = logicalOf(space, entry.time);
  let end = endLogical === null ? entry.time + 16 * space.stepSec : (logicalToTime(space.bars, space.stepSec, endLogical + 16) ?? entry.time + 16 * space.stepSec);
  let target: number;
  let stop: number;
  const sign = tool === "LONG_POSITION" ? 1 : -1;
  if (pointer !== null && Math.abs(pointer.price - entry.price) > 5 * point) {
    const d = Math.abs(pointer.price - entry.price);
    target = entry.price + sign * d;
    stop = entry.price - (sign * d) / 2;
    if (pointer.time !== entry.time) end = pointer.time;
  } else {
    const d = Math.max(50 * point, 0.002 * entry.price);
    target = entry.price + sign * 2 * d;
    stop = entry.price - sign * d;
  }
  const round = (v: number) => roundTo(v, space.digits);
  return { p1: anchor(entry), p2: { time: end, price: round(target) }, p3: { time: end, price: round(stop) } };
}

const positionOf = (tool: string): PositionTool => (tool === "SHORT_POSITION" ? "SHORT_POSITION" : "LONG_POSITION");

/** A press places the entry; a drag sets the target's distance, a click the default zones. */
const positionCreation: Creation = {
  magnet: true,
  start: (tool, p, e, c) => ({ ...freshDraft(tool, p, e), ...positionAnchors(c.space(), positionOf(tool), p, null) }),
  move(draft, p, _e, c) {
    const entry = { ...draft.p1, logical: logicalOf(c.space(), draft.p1.time) ?? p.logical };
    return { ...draft, ...positionAnchors(c.space(), positionOf(draft.tool), entry, p) };
  },
  release(draft, p, e, c) {
    const entry = { ...draft.p1, logical: logicalOf(c.space(), draft.p1.time) ?? 0 };
    const g = positionAnchors(c.space(), positionOf(draft.tool), entry, isFar(draft, e) && p !== null ? p : null);
    c.create({ tool: draft.tool, ...g });
    return null;
  },
};

function positionHit(g: DrawingGeometry, at: HitInput): DrawingHit | null {
  const { x, y, r, tol } = at;
  const { x1, y1 } = g;
  if (within(x, y, x1, y1, r)) return hitOf(g, "pos_entry");
  if (g.x2 === undefined || g.y2 === undefined) return null;
  const { x2, y2 } = g;
  const s = g.y3 ?? y1;
  const m = (x1 + x2) / 2;
  const inX = between(x, x1, x2);
  if (within(x, y, m, y2, r) || (inX && Math.abs(y - y2) <= tol)) return hitOf(g, "pos_tp");
  if (within(x, y, m, s, r) || (inX && Math.abs(y - s) <= tol)) return hitOf(g, "pos_sl");
  const top = Math.min(y1, y2, s);
  const bottom = Math.max(y1, y2, s);
  if (Math.abs(x - x2) <= r && y >= top && y <= bottom) return hitOf(g, "pos_right");
  if (inX && Math.abs(y - y1) <= tol) return hitOf(g, "pos_entry");
  return inX && y >= top && y <= bottom ? hitOf(g, "body") : null;
}

const groupedInt = (n: number) => String(Math.abs(n)).replace(/\B(?=(\d{3})+(?!\d))/g, ",");
const signedDollars = (x: number) => `${x < 0 ? "-" : "+"}$${formatMoney(Math.abs(x))}`;

function paintPosition(d: Drawing, g: DrawingGeometry, at: PaintInput): void {
  const { ctx, frame, scene, selected: active, hovered } = at;
  if (g.x2 === undefined || g.y2 === undefined || g.y3 === undefined || d.p2 === undefined) return;
  const s = d.style;
  const left = Math.min(g.x1, g.x2);
  const width = Math.max(24, Math.abs(g.x2 - g.x1));
  ctx.fillStyle = withOpacity(s.profitColor, s.fillOpacity);
  ctx.fillRect(left, Math.min(g.y1, g.y2), width, Math.abs(g.y2 - g.y1));
  ctx.fillStyle = withOpacity(s.stopColor, s.fillOpacity);
  ctx.fillRect(left, Math.min(g.y1, g.y3), width, Math.abs(g.y3 - g.y1));
  const newest = frame.bars[frame.bars.length - 1];
  const last = frame.lastPrice > 0 ? frame.lastPrice : (newest?.close ?? 0);
  const long = d.tool === "LONG_POSITION";
  const entry = d.p1.price;
  const isLive = last > 0 && newest !== undefined && newest.time >= d.p1.time;
  const openPoints = frame.pointSize > 0 ? ((long ? 1 : -1) * (last - entry)) / frame.pointSize : 0;
  if (isLive && d.p3 !== undefined) {
    const lo = Math.min(d.p2.price, d.p3.price);
    const hi = Math.max(d.p2.price, d.p3.price);
    const y = scene.toY(Math.min(hi, Math.max(lo, last)));
    if (y !== null && Math.abs(y - g.y1) >= 1) {
      ctx.fillStyle = withOpacity(openPoints >= 0 ? s.profitColor : s.stopColor, Math.min(1, s.fillOpacity + 0.14));
      ctx.fillRect(left, Math.min(g.y1, y), width, Math.abs(y - g.y1));
    }
  }
  if (active || hovered) {
    ctx.lineWidth = 1;
    ctx.setLineDash([]);
    ctx.strokeStyle = s.profitColor;
    ctx.strokeRect(left, Math.min(g.y1, g.y2), width, Math.abs(g.y2 - g.y1));
    ctx.strokeStyle = s.stopColor;
    ctx.strokeRect(left, Math.min(g.y1, g.y3), width, Math.abs(g.y3 - g.y1));
  }
  const cx = left + width / 2;
  const side = long ? "BUY" : "SELL";
  const lots = s.positionLots;
  const money = (price: number) => moneyAtTarget(side, lots, entry, price, frame.tickSize, frame.tickValue);
  if (showsStats(d, active || hovered) && d.p3 !== undefined) {
    const full = s.stats === "full";
    const zone = (name: string, price: number) => {
      let text = `${name}: ${formatPrice(price, frame.digits)}`;
      if (full) {
        const pct = entry === 0 ? 0 : (Math.abs(price - entry) / entry) * 100;
        const pts = frame.pointSize > 0 ? groupedInt(Math.round(Math.abs(price - entry) / frame.pointSize)) : "-";
        text += ` (${pct.toFixed(3)}%) ${pts} pts`;
      }
      return lots > 0 ? `${text}, ${signedDollars(money(price))}` : text;
    };
    const box = (text: string, y: number, colour: string) => {
      const w = labelWidth(ctx, text);
      const x = Math.min(Math.max(4, cx - w / 2), scene.width - w - 4);
      labelBox(ctx, x, y, text, colour, contrastText(colour));
    };
    const targetAbove = g.y2 < g.y3;
    box(zone("Target", d.p2.price), targetAbove ? g.y2 - 23 : g.y2 + 4, s.profitColor);
    box(zone("Stop", d.p3.price), targetAbove ? g.y3 + 4 : g.y3 - 23, s.stopColor);
    const parts: string[] = [];
    if (isLive) {
      const pts = Math.round(openPoints);
      parts.push(`Open P&L: ${pts >= 0 ? "+" : "-"}${groupedInt(pts)} pts${lots > 0 ? `, ${signedDollars(money(last))}` : ""}`);
    } else if (full) {
      parts.push(`${long ? "Long" : "Short"} @ ${formatPrice(entry, frame.digits)}`);
    }
    if (full && lots > 0) parts.push(`Qty ${lots.toFixed(2)}`);
    const reward = Math.abs(d.p2.price - entry);
    const risk = Math.abs(entry - d.p3.price);
    parts.push(`R:R ${reward > 0 && risk > 0 ? (Math.round((reward / risk) * 100) / 100).toFixed(2) : "-"}`);
    const text = parts.join("  ·  ");
    const w = labelWidth(ctx, text);
    const x = Math.min(Math.max(4, cx - w / 2), scene.width - w - 4);
    ctx.font = LABEL_FONT;
    ctx.fillStyle = STATS_FILL;
    roundRect(ctx, x, g.y1 - 30, w, 19, 4);
    ctx.fill();
    ctx.fillStyle = "#f8fafc";
    ctx.textAlign = "left";
    ctx.fillText(text, x + 6, g.y1 - 30 + 13);
  }
  if (active) {
    handle(ctx, left, g.y1, 5, HANDLE_SELECTED);
    handle(ctx, g.x2, g.y1, 5, HANDLE_SELECTED);
    handle(ctx, cx, g.y2, 5, "#22c55e");
    handle(ctx, cx, g.y3, 5, "#ef4444");
  }
}

type PositionDef = Omit<DrawingToolDef<PositionTool>, "geometry" | "hit" | "paint" | "handles" | "widen" | "cullsByTime" | "readsLastPrice" | "reshape" | "creation" | "settings" | "bar" | "kind">;

/** A position tool's record: the side's own names, colour and icon over the shared parts. */
export function positionTool<const Id extends PositionTool>(own: PositionDef & { id: Id }): DrawingToolDef<Id> {
  return {
    kind: "drawing",
    ...own,
    geometry: anchorGeometry,
    hit: positionHit,
    paint: paintPosition,
    // Painted with the zones.
    handles: () => undefined,
    widen: (_g, span) => span.take(span.min + 24),
    cullsByTime: true,
    readsLastPrice: true,
    reshape: {
      pos_entry(drag, next, pt) {
        next.previewP1 = { time: drag.originP1.time, price: pt.price };
      },
      pos_tp(drag, next, pt) {
        if (drag.originP2 !== undefined) next.previewP2 = { time: drag.originP2.time, price: pt.price };
      },
      pos_sl(drag, next, pt) {
        if (drag.originP3 !== undefined) next.previewP3 = { time: drag.originP3.time, price: pt.price };
      },
      pos_right(drag, next, pt) {
        if (drag.originP2 !== undefined) next.previewP2 = { time: pt.time, price: drag.originP2.price };
        if (drag.originP3 !== undefined) next.previewP3 = { time: pt.time, price: drag.originP3.price };
      },
    },
    creation: positionCreation,
    settings: {
      style: ({ d, set }) => {
        const s = d.style;
        return (
          <>
            <Row label="Target zone">
              <Colour label="Target zone" value={s.profitColor} onChange={(profitColor) => set({ profitColor })} />
            </Row>
            <Row label="Stop zone">
              <Colour label="Stop zone" value={s.stopColor} onChange={(stopColor) => set({ stopColor })} />
            </Row>
            <Row label="Opacity">
              <Opacity label="Opacity" value={s.fillOpacity} onChange={(fillOpacity) => set({ fillOpacity })} />
            </Row>
            <Row label="Lot size">
              <NumberField label="Lot size" value={s.positionLots} step={0.01} min={0} format={String} onChange={(v) => set({ positionLots: Math.max(0, v) })} />
              <span className="muted">0 = points only</span>
            </Row>
            <Stats d={d} set={set} withPosition={false} />
          </>
        );
      },
      coordinates(d, f, patch) {
        const { p1, p2, p3 } = d;
        return (
          <>
            {f.both("Entry", p1, (q) => patch({ p1: q }))}
            {p2 !== undefined && f.row("Target", f.price("Target", p2, (q) => patch({ p2: q })))}
            {p3 !== undefined && f.row("Stop", f.price("Stop", p3, (q) => patch({ p3: q })))}
            {p2 !== undefined && p3 !== undefined && f.row("End time", f.time("End", p2, (q) => patch({ p2: { ...p2, time: q.time }, p3: { ...p3, time: q.time } })))}
          </>
        );
      },
    },
    bar: { colour: false, line: false, trade: true },
  };
}
