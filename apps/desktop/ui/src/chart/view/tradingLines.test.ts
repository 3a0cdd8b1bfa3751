import { describe, expect, it } from "vitest";
import type { PendingOrderItem, PositionItem } from "../../terminal/protocol";
import { hitTradingLine, moveDrag, releaseDrag, type TradingLines } from "./tradingLines";

const buy: PositionItem = { ticket: 7, symbol: "XAUUSD", side: "BUY", volume: 0.2, openPrice: 2641.5, sl: 2635, tp: 2656, profit: 1, swap: 0, openTime: 0 };
const order: PendingOrderItem = { ticket: 9, symbol: "XAUUSD", action: "LIMIT", side: "BUY", volume: 0.1, price: 2630, sl: 2620, tp: 2650, setupTime: 0 };
const lines: TradingLines = { activeSymbol: "XAUUSD", stagedOrder: null, positions: [buy], pendingOrders: [order], alerts: [] };
// One price unit is 10 pixels; 2700 sits at the top.
const toY = (p: number) => (2700 - p) * 10;
const at = (price: number) => toY(price);

function drag(price: number) {
  const d = hitTradingLine(lines, at(price), toY);
  if (d === null) throw new Error(`no line at ${price}`);
  return d;
}

describe("trading lines on the chart", () => {
  it("a click on a stop without moving sends the modify command with the levels unchanged", () => {
    const out = releaseDrag(drag(2635), at(2635), 2, 1000);
    expect(out).toEqual({ kind: "command", command: { type: "MODIFY_POSITION", requestId: "mod_1000", ticket: 7, sl: 2635, tp: 2656 } });
    const ord = releaseDrag(drag(2620), at(2620), 2, 1000);
    expect(ord).toEqual({ kind: "command", command: { type: "MODIFY_ORDER", requestId: "modord_1000", ticket: 9, price: 2630, sl: 2620, tp: 2650 } });
  });

  it("a click on a position's open price sends nothing", () => {
    expect(releaseDrag(drag(2641.5), at(2641.5) + 1, 2)).toEqual({ kind: "nothing" });
  });

  it("dragging a buy's open price down sets a new stop, up a new target, keeping the other level", () => {
    const down = moveDrag(drag(2641.5), 2638.123, 2);
    expect(releaseDrag(down, at(2638.123), 2, 5)).toMatchObject({ command: { sl: 2638.12, tp: 2656 } });
    const up = moveDrag(drag(2641.5), 2650, 2);
    expect(releaseDrag(up, at(2650), 2, 5)).toMatchObject({ command: { sl: 2635, tp: 2650 } });
  });

  it.each([0, -3])("a stop, target or order price released at %d sends nothing", (price) => {
    for (const start of [2635, 2656, 2630, 2641.5]) {
      expect(releaseDrag(moveDrag(drag(start), price, 2), at(price), 2)).toEqual({ kind: "nothing" });
    }
  });

  it("takes only lines within 7 pixels, the position's before a pending order's", () => {
    expect(hitTradingLine(lines, at(2635) + 8, toY)).toBeNull();
    expect(hitTradingLine(lines, at(2635) - 7, toY)).toMatchObject({ target: "POSITION", kind: "SL" });
    const both = { ...lines, pendingOrders: [{ ...order, sl: 2635 }] };
    expect(hitTradingLine(both, at(2635), toY)).toMatchObject({ target: "POSITION" });
  });
});
