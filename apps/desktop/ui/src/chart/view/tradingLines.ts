// The trading lines a trader can drag on the chart (the staged order, positions, pending
// orders and price alerts): which line is under the pointer, how a drag follows it, and
// what its release sends.
import { dragOrderCommand, dragPositionCommand } from "../../terminal/positions";
import { roundTo } from "../../terminal/numbers";
import type { ModifyOrderCommand, ModifyPositionCommand, PendingOrderItem, PositionItem, PriceAlert } from "../../terminal/protocol";
import type { StagedOrder } from "../../terminal/store";

export type LineKind = "SL" | "TP" | "ENTRY";

interface DragBase {
  /** The price under the pointer, rounded to the symbol's digits; the line's own price at first. */
  previewPrice: number;
  /** The pointer's height when the drag began, to tell a click from a drag. */
  startY: number;
}

export type TradingDrag =
  | (DragBase & { target: "STAGED"; kind: LineKind })
  | (DragBase & { target: "POSITION"; kind: "SL" | "TP"; ticket: number; position: PositionItem; fromEntry: boolean })
  | (DragBase & { target: "ORDER"; kind: LineKind; ticket: number; order: PendingOrderItem })
  | (DragBase & { target: "ALERT"; id: string; originPrice: number; alert: PriceAlert });

export interface TradingLines {
  activeSymbol: string;
  stagedOrder: StagedOrder | null;
  positions: readonly PositionItem[];
  pendingOrders: readonly PendingOrderItem[];
  /** The alert lines shown: active price alerts of the active symbol with a level. */
  alerts: readonly PriceAlert[];
}

/** How near the pointer's height a line must be to be taken, in pixels. */
export const LINE_HIT_PX = 7;
/** Less movement than this is a click. */
export const CLICK_SLOP_PX = 3;

/** The first line within reach of height `y`, in the order staged, positions, orders, alerts. */
export function hitTradingLine(lines: TradingLines, y: number, toY: (price: number) => number | null): TradingDrag | null {
  const near = (price: number) => {
    if (!(price > 0)) return false;
    const at = toY(price);
    return at !== null && Math.abs(at - y) <= LINE_HIT_PX;
  };
  const base = (price: number): DragBase => ({ previewPrice: price, startY: y });
  const staged = lines.stagedOrder;
  if (staged !== null && staged.symbol === lines.activeSymbol) {
    if (near(staged.sl)) return { ...base(staged.sl), target: "STAGED", kind: "SL" };
    if (near(staged.tp)) return { ...base(staged.tp), target: "STAGED", kind: "TP" };
    if (staged.action !== "MARKET" && near(staged.entry)) return { ...base(staged.entry), target: "STAGED", kind: "ENTRY" };
  }
  for (const p of lines.positions) {
    if (p.symbol !== lines.activeSymbol) continue;
    const position = { target: "POSITION" as const, ticket: p.ticket, position: p };
    if (near(p.sl)) return { ...base(p.sl), ...position, kind: "SL", fromEntry: false };
    if (near(p.tp)) return { ...base(p.tp), ...position, kind: "TP", fromEntry: false };
    if (near(p.openPrice)) {
      return { ...base(p.openPrice), ...position, kind: p.sl > 0 && !(p.tp > 0) ? "TP" : "SL", fromEntry: true };
    }
  }
  for (const o of lines.pendingOrders) {
    if (o.symbol !== lines.activeSymbol) continue;
    const order = { target: "ORDER" as const, ticket: o.ticket, order: o };
    if (near(o.sl)) return { ...base(o.sl), ...order, kind: "SL" };
    if (near(o.tp)) return { ...base(o.tp), ...order, kind: "TP" };
    if (near(o.price)) return { ...base(o.price), ...order, kind: "ENTRY" };
  }
  for (const a of lines.alerts) {
    if (near(a.level)) return { ...base(a.level), target: "ALERT", id: a.id, originPrice: a.level, alert: a };
  }
  return null;
}

/**
 * The drag with the pointer at `price`. A drag that began on a position's open price turns
 * into a stop below it for a buy (a target for a sell) and the reverse above it.
 */
export function moveDrag(drag: TradingDrag, price: number, digits: number): TradingDrag {
  const previewPrice = roundTo(price, digits);
  if (drag.target === "POSITION" && drag.fromEntry) {
    const open = drag.position.openPrice;
    const below = drag.position.side === "BUY" ? "SL" : "TP";
    const above = drag.position.side === "BUY" ? "TP" : "SL";
    const kind = previewPrice < open ? below : previewPrice > open ? above : drag.kind;
    return { ...drag, previewPrice, kind };
  }
  return { ...drag, previewPrice };
}

export type DragOutcome =
  | { kind: "nothing" }
  | { kind: "command"; command: ModifyPositionCommand | ModifyOrderCommand }
  | { kind: "editAlert"; id: string }
  | { kind: "moveAlert"; id: string; level: number };

/**
 * What releasing a drag at height `endY` does. Nothing goes out for a staged order (its
 * levels moved with the pointer) nor for a level at or below zero, which on the wire would
 * mean "no stop".
 */
export function releaseDrag(drag: TradingDrag, endY: number, digits: number, nowMs: number = Date.now()): DragOutcome {
  const clicked = Math.abs(endY - drag.startY) < CLICK_SLOP_PX;
  switch (drag.target) {
    case "STAGED":
      return { kind: "nothing" };
    case "ALERT":
      if (clicked || drag.previewPrice === drag.originPrice) return { kind: "editAlert", id: drag.id };
      return drag.previewPrice > 0 ? { kind: "moveAlert", id: drag.id, level: drag.previewPrice } : { kind: "nothing" };
    case "POSITION": {
      if (drag.fromEntry && clicked) return { kind: "nothing" };
      const level = drag.kind === "SL" ? "sl" : "tp";
      const made = dragPositionCommand(drag.position, level, drag.previewPrice, digits, nowMs);
      return "command" in made ? { kind: "command", command: made.command } : { kind: "nothing" };
    }
    case "ORDER": {
      const level = drag.kind === "ENTRY" ? "price" : drag.kind === "SL" ? "sl" : "tp";
      const made = dragOrderCommand(drag.order, level, drag.previewPrice, digits, nowMs);
      return "command" in made ? { kind: "command", command: made.command } : { kind: "nothing" };
    }
  }
}

/** The price a line of this drag shows while it lasts: the preview for the dragged one. */
export function draggedPrice(drag: TradingDrag | null, target: TradingDrag["target"], key: number | string, kind: LineKind | null, price: number): number {
  if (drag === null || drag.target !== target) return price;
  if (drag.target === "ALERT") return drag.id === key ? drag.previewPrice : price;
  if (drag.target === "STAGED") return drag.kind === kind ? drag.previewPrice : price;
  return drag.ticket === key && drag.kind === kind ? drag.previewPrice : price;
}
