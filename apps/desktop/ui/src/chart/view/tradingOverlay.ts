// The trading overlays over the candles: open positions, pending orders, the staged order
// and price alerts, each a line at its price with a label at the plot's right end.
import { formatMoney, formatPrice } from "../../terminal/numbers";
import { moneyAtTarget } from "../../terminal/tradingMath";
import { draggedPrice, type TradingDrag, type TradingLines } from "./tradingLines";
import { LABEL_FONT, hLine, roundRect, withOpacity, type Ctx } from "./paint";

export interface TradingPaintInput extends TradingLines {
  digits: number;
  tickSize: number;
  tickValue: number;
  drag: TradingDrag | null;
  /** Ask for a staged market buy, bid for a sell; 0 when there is no quote. */
  stagedMarketPrice: number;
}

const SOLID: readonly number[] = [];
const STOP_RED = "#ef4444";
const TARGET_GREEN = "#22c55e";

/** "+$12.50" for a gain or nothing, "$-12.50" for a loss: the sign stays with the number. */
function profitMoney(x: number): string {
  return x >= 0 ? `+$${formatMoney(x)}` : `$${formatMoney(x)}`;
}

/** "+$12.50" or "-$12.50". */
function signedMoney(x: number): string {
  return `${x < 0 ? "-" : "+"}$${formatMoney(Math.abs(x))}`;
}

/** One price line: across the plot, with its label box at the right end less an inset. */
export function priceLine(
  ctx: Ctx,
  y: number,
  width: number,
  color: string,
  dash: readonly number[],
  text: string,
  inset: number,
): void {
  hLine(ctx, y, 0, width, color, 1.25, dash);
  ctx.font = LABEL_FONT;
  const boxWidth = ctx.measureText(text).width + 14;
  const x = Math.max(8, width - boxWidth - 6 - inset);
  ctx.fillStyle = color;
  roundRect(ctx, x, y - 10, boxWidth, 20, 4);
  ctx.fill();
  ctx.fillStyle = "#ffffff";
  ctx.textAlign = "left";
  ctx.textBaseline = "middle";
  ctx.fillText(text, x + 7, y + 0.5);
  ctx.textBaseline = "alphabetic";
}

function bell(ctx: Ctx, x: number, y: number, color: string): void {
  ctx.fillStyle = color;
  ctx.beginPath();
  ctx.moveTo(x - 4, y + 3);
  ctx.quadraticCurveTo(x - 4, y - 5, x, y - 5);
  ctx.quadraticCurveTo(x + 4, y - 5, x + 4, y + 3);
  ctx.closePath();
  ctx.fill();
  ctx.beginPath();
  ctx.arc(x, y + 4.5, 1.3, 0, Math.PI * 2);
  ctx.fill();
}

export function paintTradingOverlays(ctx: Ctx, input: TradingPaintInput, width: number, toY: (price: number) => number | null): void {
  const { digits, drag } = input;
  const price = (p: number) => formatPrice(p, digits);
  const line = (p: number, color: string, dash: readonly number[], text: string, inset: number) => {
    if (!(p > 0)) return;
    const y = toY(p);
    if (y !== null) priceLine(ctx, y, width, color, dash, text, inset);
  };
  const money = (side: "BUY" | "SELL", volume: number, entry: number, at: number) =>
    moneyAtTarget(side, volume, entry, at, input.tickSize, input.tickValue);

  for (const p of input.positions) {
    if (p.symbol !== input.activeSymbol) continue;
    const sl = draggedPrice(drag, "POSITION", p.ticket, "SL", p.sl);
    const tp = draggedPrice(drag, "POSITION", p.ticket, "TP", p.tp);
    line(p.openPrice, p.side === "BUY" ? "#16a34a" : "#dc2626", SOLID, `${p.side} ${p.volume.toFixed(2)} (${profitMoney(p.profit)})`, 0);
    line(sl, STOP_RED, [5, 4], `SL ${price(sl)} (${profitMoney(money(p.side, p.volume, p.openPrice, sl))})`, 0);
    line(tp, TARGET_GREEN, [5, 4], `TP ${price(tp)} (${profitMoney(money(p.side, p.volume, p.openPrice, tp))})`, 0);
  }

  for (const o of input.pendingOrders) {
    if (o.symbol !== input.activeSymbol) continue;
    const entry = draggedPrice(drag, "ORDER", o.ticket, "ENTRY", o.price);
    const sl = draggedPrice(drag, "ORDER", o.ticket, "SL", o.sl);
    const tp = draggedPrice(drag, "ORDER", o.ticket, "TP", o.tp);
    const dash = [2, 4];
    line(entry, o.side === "BUY" ? "#15803d" : "#b91c1c", dash, `#${o.ticket} ${o.side} ${o.action} ${o.volume.toFixed(2)} @ ${price(entry)}`, 150);
    line(sl, STOP_RED, dash, `#${o.ticket} SL ${price(sl)} (${profitMoney(money(o.side, o.volume, entry, sl))})`, 150);
    line(tp, TARGET_GREEN, dash, `#${o.ticket} TP ${price(tp)} (${profitMoney(money(o.side, o.volume, entry, tp))})`, 150);
  }

  const staged = input.stagedOrder;
  if (staged !== null && staged.symbol === input.activeSymbol) {
    const market = staged.action === "MARKET";
    const entry = market ? input.stagedMarketPrice : draggedPrice(drag, "STAGED", 0, "ENTRY", staged.entry);
    const sl = draggedPrice(drag, "STAGED", 0, "SL", staged.sl);
    const tp = draggedPrice(drag, "STAGED", 0, "TP", staged.tp);
    const entryY = entry > 0 ? toY(entry) : null;
    if (entryY !== null) {
      const zone = (level: number, fill: string) => {
        const y = level > 0 ? toY(level) : null;
        if (y === null) return;
        ctx.fillStyle = fill;
        ctx.fillRect(0, Math.min(y, entryY), width, Math.abs(y - entryY));
      };
      zone(sl, "rgba(239, 68, 68, 0.10)");
      zone(tp, "rgba(34, 197, 94, 0.10)");
      const head = market ? staged.side : `↕ ${staged.side} ${staged.action}`;
      const at = market ? "market" : price(entry);
      line(entry, staged.side === "BUY" ? "#2563eb" : "#c2410c", [6, 3], `${head} ${staged.volume.toFixed(2)} @ ${at} · not placed`, 44);
      line(sl, STOP_RED, [6, 3], `↕ SL ${price(sl)} (${signedMoney(money(staged.side, staged.volume, entry, sl))})`, 44);
      line(tp, "#16a34a", [6, 3], `↕ TP ${price(tp)} (${signedMoney(money(staged.side, staged.volume, entry, tp))})`, 44);
    }
  }

  for (const a of input.alerts) {
    const level = draggedPrice(drag, "ALERT", a.id, null, a.level);
    const y = level > 0 ? toY(level) : null;
    if (y === null) continue;
    hLine(ctx, y, 0, width, withOpacity("#f59e0b", 0.9), 1, [6, 4]);
    const arrow = a.condition === "CROSS_UP" ? " ↑" : a.condition === "CROSS_DOWN" ? " ↓" : "";
    const text = `Alert ${price(level)}${arrow}`;
    ctx.font = LABEL_FONT;
    const w = ctx.measureText(text).width + 26;
    ctx.fillStyle = "#f59e0b";
    roundRect(ctx, 8, y - 10, w, 20, 4);
    ctx.fill();
    bell(ctx, 8 + 10, y, "#1f1300");
    ctx.fillStyle = "#1f1300";
    ctx.textAlign = "left";
    ctx.textBaseline = "middle";
    ctx.fillText(text, 8 + 19, y + 0.5);
    ctx.textBaseline = "alphabetic";
  }
}
