// The view models and commands of the positions, pending-order and history views:
// grouping by symbol and side, the tools of a row or a group (break-even, risk
// multiples, half, part and full closes), the close gate and the stop editor.

import type { Refusable } from "./errors";
import { formatPrice, formatVolume, roundTo } from "./numbers";
import type {
  CancelOrderCommand,
  CloseAllCommand,
  ClosePositionCommand,
  ModifyOrderCommand,
  ModifyPositionCommand,
  OrderSide,
  PendingOrderItem,
  PositionItem,
  SymbolInfoMessage,
} from "./protocol";
import { ticketRequestId, timedRequestId } from "./requestIds";
import { readStoredList, writeStorage } from "./storage";
import {
  currentMultiple,
  formatMultiple,
  groupAggregate,
  groupMoneyAtPrice,
  groupSplit,
  multipleCheck,
  partVolume,
  partialCloseCheck,
  positionStopsCheck,
  riskDistance,
  stopAtMultiple,
  type GroupAggregate,
} from "./tradingMath";

export const EXPANDED_GROUPS_KEY = "tj.positions.expanded";
export const EXPANDED_GROUPS_LIMIT = 200;
export const CLOSE_REASON_MAX = 200;
export const CLOSE_REASON_CHIPS = [
  "Setup no longer valid",
  "News coming up",
  "End of my session",
  "Nervous about this trade",
  "Taking profit early",
] as const;
export const R_PRESETS = [1, 1.5, 2, 3] as const;

export type Source = "live" | "backtest";

/** What every action needs to know of one symbol. */
export interface PositionContext {
  source: Source;
  digits: number;
  point: number;
  tickSize: number;
  tickValue: number;
  volumeMin: number;
  volumeStep: number;
  format: (price: number) => string;
  initialStop: (ticket: number) => number | null;
  /** The price a position of this side closes at now, when a quote is known. */
  closePrice: (side: OrderSide) => number | null;
}

export interface ContextInputs {
  source: Source;
  info: SymbolInfoMessage | undefined;
  quote: { bid: number; ask: number } | undefined;
  initialStop: (ticket: number) => number | null;
}

export function positionContext({ source, info, quote, initialStop }: ContextInputs): PositionContext {
  const digits = info?.digits ?? 5;
  return {
    source,
    digits,
    point: info !== undefined && info.point > 0 ? info.point : 10 ** -digits,
    tickSize: info?.tickSize ?? 0,
    tickValue: info?.tickValue ?? 0,
    volumeMin: info?.volumeMin ?? 0.01,
    volumeStep: info?.volumeStep ?? 0.01,
    format: (price) => (info ? formatPrice(price, info.digits) : String(roundTo(price, 5))),
    initialStop,
    closePrice: (side) => (quote ? (side === "BUY" ? quote.bid : quote.ask) : null),
  };
}

// ---- grouping ------------------------------------------------------------------------------

export interface PositionGroup {
  key: string;
  symbol: string;
  side: OrderSide;
  positions: PositionItem[];
}

export function groupKey(source: Source, symbol: string, side: OrderSide): string {
  return `${source}:${symbol}:${side}`;
}

/** Groups by symbol and side in order of first appearance. */
export function groupPositions(positions: readonly PositionItem[], source: Source): PositionGroup[] {
  const groups = new Map<string, PositionGroup>();
  for (const p of positions) {
    const key = groupKey(source, p.symbol, p.side);
    let g = groups.get(key);
    if (!g) {
      g = { key, symbol: p.symbol, side: p.side, positions: [] };
      groups.set(key, g);
    }
    g.positions.push(p);
  }
  return [...groups.values()];
}

export function readExpandedGroups(): string[] {
  return readStoredList(EXPANDED_GROUPS_KEY).filter((k): k is string => typeof k === "string");
}

export function toggleExpandedGroup(expanded: readonly string[], key: string): string[] {
  const next = expanded.includes(key) ? expanded.filter((k) => k !== key) : [...expanded, key];
  const kept = next.slice(-EXPANDED_GROUPS_LIMIT);
  writeStorage(EXPANDED_GROUPS_KEY, JSON.stringify(kept));
  return kept;
}

export function groupToggleLabel(g: PositionGroup, expanded: boolean): string {
  return `${expanded ? "Hide" : "Show"} the ${g.positions.length} ${g.side} ${g.symbol} positions`;
}

/** A pop-up's title: the group's size and side, or the one position's ticket. */
export function groupTitle(g: PositionGroup): string {
  const first = g.positions[0];
  return isGroup(g) || first === undefined ? `${g.positions.length}× ${g.side} ${g.symbol}` : `#${first.ticket} · ${g.side} ${g.symbol}`;
}

export function aggregateOf(g: PositionGroup, ctx: PositionContext): GroupAggregate {
  return groupAggregate(g.positions, ctx.digits);
}

// ---- texts -------------------------------------------------------------------------------------

export const OFFLINE_POSITIONS_NOTE = "MT5 BridgeEA is not connected: prices and profits are the last ones received.";

export function levelText(price: number, ctx: PositionContext): string {
  return price > 0 ? ctx.format(price) : "-";
}

export function tone(x: number): "up" | "down" | "" {
  const r = roundTo(x, 2);
  return r > 0 ? "up" : r < 0 ? "down" : "";
}

function groupWhat(g: PositionGroup): string {
  return `${g.positions.length} ${g.side} ${g.symbol} positions`;
}

export function isGroup(g: PositionGroup): boolean {
  return g.positions.length > 1;
}

// ---- commands -------------------------------------------------------------------------------------

export function breakEvenCommands(positions: readonly PositionItem[], nowMs: number = Date.now()): ModifyPositionCommand[] {
  return positions
    .filter((p) => p.sl !== p.openPrice)
    .map((p) => ({
      type: "MODIFY_POSITION",
      requestId: ticketRequestId("breakEven", p.ticket, nowMs),
      ticket: p.ticket,
      sl: p.openPrice,
      tp: p.tp,
    }));
}

export function closeCommands(closes: readonly { ticket: number; volume: number }[], prefix: "closeHalf" | "closePart" | "closeFull", nowMs: number = Date.now()): ClosePositionCommand[] {
  return closes.map(({ ticket, volume }) => ({
    type: "CLOSE_POSITION",
    requestId: ticketRequestId(prefix, ticket, nowMs),
    ticket,
    volume,
  }));
}

export function flattenCommand(nowMs: number = Date.now()): CloseAllCommand {
  return { type: "CLOSE_ALL", requestId: timedRequestId("flatten", nowMs) };
}

export function cancelOrderCommand(order: Pick<PendingOrderItem, "ticket">, nowMs: number = Date.now()): CancelOrderCommand {
  return { type: "CANCEL_ORDER", requestId: timedRequestId("cancelOrder", nowMs), ticket: order.ticket };
}

/** A close request ready for the gate: what it is called and the commands it sends. */
export interface CloseRequest {
  what: string;
  commands: (ClosePositionCommand | CloseAllCommand)[];
  /** The action itself asks for a confirmation, whatever the discipline rules say. */
  confirm: boolean;
}

export type HalfPlan = { request: CloseRequest } | { disabled: string };

export function halfClosePlan(g: PositionGroup, ctx: PositionContext, nowMs: number = Date.now()): HalfPlan {
  const grid = { volumeMin: ctx.volumeMin, volumeStep: ctx.volumeStep };
  const first = g.positions[0];
  if (!isGroup(g) && first !== undefined) {
    const part = partVolume(first.volume / 2, grid);
    if (part === null) return { disabled: partialCloseCheck(first, first.volume / 2, grid) ?? "Enter the lots to close." };
    const refusal = partialCloseCheck(first, part, grid);
    if (refusal !== null) return { disabled: refusal };
    return {
      request: {
        what: `half of #${first.ticket}`,
        commands: closeCommands([{ ticket: first.ticket, volume: part }], "closeHalf", nowMs),
        confirm: false,
      },
    };
  }
  const split = groupSplit(g.positions, 0.5, grid);
  if (split.closes.length === 0) return { disabled: "These positions are too small to close half of" };
  return {
    request: { what: `half of ${groupWhat(g)}`, commands: closeCommands(split.closes, "closeHalf", nowMs), confirm: true },
  };
}

export function fullClosePlan(g: PositionGroup, nowMs: number = Date.now()): CloseRequest {
  const first = g.positions[0];
  const what = isGroup(g) || first === undefined ? groupWhat(g) : `#${first.ticket}`;
  return {
    what,
    commands: closeCommands(g.positions.map((p) => ({ ticket: p.ticket, volume: 0 })), "closeFull", nowMs),
    confirm: isGroup(g),
  };
}

export function flattenPlan(count: number, source: Source, nowMs: number = Date.now()): CloseRequest {
  const noun = `${source === "backtest" ? "backtest " : ""}position${count === 1 ? "" : "s"}`;
  return { what: `all ${count} ${noun}`, commands: [flattenCommand(nowMs)], confirm: false };
}

/** Whether a close goes through the dialog, and whether the dialog asks for a reason. */
export function closeGate(request: CloseRequest, confirmManualClose: boolean, source: Source): { dialog: boolean; reasonRequired: boolean } {
  const reasonRequired = confirmManualClose && source === "live";
  return { dialog: reasonRequired || request.confirm, reasonRequired };
}

export function closeDialogTitle(what: string, reasonRequired: boolean): string {
  return reasonRequired ? `Why are you closing ${what}?` : `Close ${what}?`;
}

export function withReason<T extends ClosePositionCommand | CloseAllCommand>(commands: readonly T[], reason: string): T[] {
  const trimmed = reason.trim();
  return trimmed === "" ? [...commands] : commands.map((c) => ({ ...c, reason: trimmed }));
}

// ---- stop editor -----------------------------------------------------------------------------------

export interface StopFields {
  sl: string;
  tp: string;
}

/** The editor's starting texts: the common level, empty for none or for differing levels. */
export function stopFieldsOf(g: PositionGroup, ctx: PositionContext): { fields: StopFields; mixed: { sl: boolean; tp: boolean } } {
  const agg = aggregateOf(g, ctx);
  const text = (v: number | "mixed") => (v === "mixed" || !(v > 0) ? "" : ctx.format(v));
  return { fields: { sl: text(agg.sl), tp: text(agg.tp) }, mixed: { sl: agg.sl === "mixed", tp: agg.tp === "mixed" } };
}

export const STOP_NUMBERS_TEXT = "Enter prices as numbers, or leave a field empty for none.";

function parseLevel(text: string): number | null {
  const t = text.trim().replace(",", ".");
  if (t === "") return 0;
  const n = Number(t);
  return Number.isFinite(n) && n >= 0 ? n : null;
}

/** Save SL/TP: the modify commands of the positions whose levels change, or the first refusal. */
export function saveStops(
  g: PositionGroup,
  fields: StopFields,
  mixed: { sl: boolean; tp: boolean },
  ctx: PositionContext,
  nowMs: number = Date.now(),
): Refusable<{ commands: ModifyPositionCommand[] }> {
  const sl = parseLevel(fields.sl);
  const tp = parseLevel(fields.tp);
  if (sl === null || tp === null) return { error: STOP_NUMBERS_TEXT };
  const commands: ModifyPositionCommand[] = [];
  for (const p of g.positions) {
    const nextSl = fields.sl.trim() === "" && mixed.sl ? p.sl : sl;
    const nextTp = fields.tp.trim() === "" && mixed.tp ? p.tp : tp;
    const refusal = positionStopsCheck(p.side, ctx.closePrice(p.side), nextSl, nextTp);
    if (refusal !== null) return { error: isGroup(g) ? `#${p.ticket}: ${refusal}` : refusal };
    if (nextSl === p.sl && nextTp === p.tp) continue;
    commands.push({ type: "MODIFY_POSITION", requestId: ticketRequestId("edit", p.ticket, nowMs), ticket: p.ticket, sl: nextSl, tp: nextTp });
  }
  return { commands };
}

export function editNote(isAGroup: boolean, anyMixed: boolean): string {
  if (anyMixed) return "Leave a mixed field empty to keep each position’s own level. A price sets it on all.";
  return isAGroup ? "Applies to every position in the group. Empty means none." : "Empty means none.";
}

/** Money at a typed level for all positions of the group, or null when it cannot be told. */
export function moneyAtLevel(g: PositionGroup, text: string, ctx: PositionContext): number | null {
  const level = parseLevel(text);
  if (level === null || !(level > 0)) return null;
  return groupMoneyAtPrice(g.positions, level, ctx.tickSize, ctx.tickValue);
}

// ---- partial close from the editor ---------------------------------------------------------------------

export function partialChipLots(p: PositionItem, share: number, ctx: PositionContext): string {
  const part = partVolume(p.volume * share, { volumeMin: ctx.volumeMin, volumeStep: ctx.volumeStep });
  return formatVolume(part ?? p.volume);
}

export function initialPartialLots(p: PositionItem, ctx: PositionContext): string {
  const part = partVolume(p.volume / 2, { volumeMin: ctx.volumeMin, volumeStep: ctx.volumeStep });
  return formatVolume(part !== null && part < p.volume ? part : p.volume);
}

export function singlePartialPlan(p: PositionItem, lotsText: string, ctx: PositionContext, nowMs: number = Date.now()): Refusable<{ request: CloseRequest; preview: string }> {
  const lots = Number(lotsText.trim().replace(",", "."));
  const refusal = partialCloseCheck(p, Number.isFinite(lots) ? lots : 0, { volumeMin: ctx.volumeMin, volumeStep: ctx.volumeStep });
  if (refusal !== null) return { error: refusal };
  const whole = lots >= p.volume;
  return {
    request: {
      what: whole ? `#${p.ticket}` : `${formatVolume(lots)} lots of #${p.ticket}`,
      commands: closeCommands([{ ticket: p.ticket, volume: whole ? 0 : lots }], "closePart", nowMs),
      confirm: false,
    },
    preview: `Keeps ${formatVolume(whole ? 0 : roundTo(p.volume - lots, 8))} of ${formatVolume(p.volume)} lots open`,
  };
}

export function groupPartialPlan(g: PositionGroup, percentText: string, ctx: PositionContext, nowMs: number = Date.now()): Refusable<{ request: CloseRequest; preview: string }> {
  const pct = Number(percentText.trim().replace(",", "."));
  if (!Number.isFinite(pct) || pct < 1 || pct > 100) return { error: "Enter a percentage from 1 to 100." };
  const split = groupSplit(g.positions, pct / 100, { volumeMin: ctx.volumeMin, volumeStep: ctx.volumeStep });
  if (split.closes.length === 0) return { error: `None of these positions can close ${pct}% (volume too small).` };
  const byTicket = new Map(g.positions.map((p) => [p.ticket, p.volume]));
  const lots = roundTo(
    split.closes.reduce((sum, c) => sum + (c.volume === 0 ? (byTicket.get(c.ticket) ?? 0) : c.volume), 0),
    8,
  );
  const total = roundTo(g.positions.reduce((sum, p) => sum + p.volume, 0), 8);
  const k = split.closes.length;
  const what = pct >= 100 ? groupWhat(g) : `${pct}% of ${k} ${g.side} ${g.symbol} position${k === 1 ? "" : "s"}`;
  const skipped = split.skipped.length > 0 ? ` · ${split.skipped.length} too small to split` : "";
  return {
    request: { what, commands: closeCommands(split.closes, "closePart", nowMs), confirm: true },
    preview: `Closes ${formatVolume(lots)} of ${formatVolume(total)} lots${skipped}`,
  };
}

// ---- risk multiples -------------------------------------------------------------------------------------

export interface RiskInfo {
  missing: number[];
  /** For one position: 1R and where price stands now. */
  single: { risk: number; points: number; firstStop: number; now: number | null } | null;
}

export function riskInfo(g: PositionGroup, ctx: PositionContext): RiskInfo {
  const missing = g.positions.filter((p) => riskDistance(p.openPrice, ctx.initialStop(p.ticket)) === null).map((p) => p.ticket);
  const first = g.positions[0];
  if (isGroup(g) || first === undefined || missing.length > 0) return { missing, single: null };
  const firstStop = ctx.initialStop(first.ticket) ?? 0;
  const risk = riskDistance(first.openPrice, firstStop) ?? 0;
  const price = ctx.closePrice(first.side);
  return {
    missing,
    single: {
      risk,
      points: Math.round(risk / ctx.point),
      firstStop,
      now: price === null ? null : currentMultiple(first.side, first.openPrice, price, risk),
    },
  };
}

export function missingStopText(g: PositionGroup, missing: readonly number[]): string {
  if (!isGroup(g)) return "Set a stop loss first: 1R is the distance from the entry to the first SL.";
  return `Set a stop loss on ${missing.map((t) => `#${t}`).join(", ")} first: 1R is the distance from each entry to its first SL.`;
}

export type BookPlan = Refusable<{ commands: ModifyPositionCommand[]; stops: number[] }>;

export function bookMultiple(g: PositionGroup, multiple: number, ctx: PositionContext, nowMs: number = Date.now()): BookPlan {
  const commands: ModifyPositionCommand[] = [];
  const stops: number[] = [];
  for (const p of g.positions) {
    const risk = riskDistance(p.openPrice, ctx.initialStop(p.ticket));
    if (risk === null) return { error: missingStopText(g, [p.ticket]) };
    const stop = stopAtMultiple(p.side, p.openPrice, risk, multiple, ctx.digits);
    const refusal = multipleCheck(p.side, multiple, stop, p.sl, ctx.closePrice(p.side));
    if (refusal !== null) return { error: isGroup(g) ? `#${p.ticket}: ${refusal}` : refusal };
    stops.push(stop);
    commands.push({ type: "MODIFY_POSITION", requestId: ticketRequestId("riskReward", p.ticket, nowMs), ticket: p.ticket, sl: stop, tp: p.tp });
  }
  return { commands, stops };
}

/** What a preset button shows: the resulting stop, or how many stops when they differ. */
export function presetLabel(plan: BookPlan, g: PositionGroup, multiple: number, ctx: PositionContext): string {
  const stops = "stops" in plan ? plan.stops : g.positions.map((p) => {
    const risk = riskDistance(p.openPrice, ctx.initialStop(p.ticket));
    return risk === null ? 0 : stopAtMultiple(p.side, p.openPrice, risk, multiple, ctx.digits);
  });
  const distinct = new Set(stops);
  const first = stops[0];
  return distinct.size === 1 && first !== undefined ? ctx.format(first) : `${stops.length} SLs`;
}

export { formatMultiple };

// ---- dragging lines on the chart -----------------------------------------------------------------------

export const DRAG_BELOW_ZERO_TEXT = "A stop or target must stay above 0; drag it to a price above 0, or clear it in the editor.";

/**
 * A position's stop or target dragged on the chart. 0 on the wire means "none", so a
 * drag to or below zero is refused instead of silently removing the level.
 */
export function dragPositionCommand(
  p: PositionItem,
  level: "sl" | "tp",
  price: number,
  digits: number,
  nowMs: number = Date.now(),
): Refusable<{ command: ModifyPositionCommand }> {
  if (!Number.isFinite(price) || !(roundTo(price, digits) > 0)) return { error: DRAG_BELOW_ZERO_TEXT };
  const moved = roundTo(price, digits);
  return {
    command: {
      type: "MODIFY_POSITION",
      requestId: timedRequestId("modifyDrag", nowMs),
      ticket: p.ticket,
      sl: level === "sl" ? moved : p.sl,
      tp: level === "tp" ? moved : p.tp,
    },
  };
}

export function dragOrderCommand(
  o: PendingOrderItem,
  level: "price" | "sl" | "tp",
  price: number,
  digits: number,
  nowMs: number = Date.now(),
): Refusable<{ command: ModifyOrderCommand }> {
  if (!Number.isFinite(price) || !(roundTo(price, digits) > 0)) return { error: DRAG_BELOW_ZERO_TEXT };
  const moved = roundTo(price, digits);
  return {
    command: {
      type: "MODIFY_ORDER",
      requestId: timedRequestId("modifyOrderDrag", nowMs),
      ticket: o.ticket,
      price: level === "price" ? moved : o.price,
      sl: level === "sl" ? moved : o.sl,
      tp: level === "tp" ? moved : o.tp,
    },
  };
}
