// The order being prepared: a draft proposed from a chart drawing, and the staged order.
import type { OrderAction, OrderSide, TickMessage } from "../protocol";
import type { CoreActions, OrderDraft, TradeDrawing } from "../storeState";
import { ticketContract } from "../ticket";
import { draggedLevel } from "../tradingMath";
import type { SliceContext } from "./context";

export const LONG_POSITION_DRAWING = "long_position";
export const SHORT_POSITION_DRAWING = "short_position";

/** An order proposed from a long- or short-position drawing that has its target and stop. */
export function orderDraftFromDrawing(
  drawing: TradeDrawing,
  symbol: string,
  tick: TickMessage | undefined,
  point: number | undefined,
  nowMs: number = Date.now(),
): OrderDraft | null {
  const side: OrderSide | null =
    drawing.kind === LONG_POSITION_DRAWING ? "BUY" : drawing.kind === SHORT_POSITION_DRAWING ? "SELL" : null;
  const { entryPrice, targetPrice, stopPrice } = drawing;
  if (side === null || entryPrice === undefined || targetPrice === undefined || stopPrice === undefined) return null;
  let action: OrderAction = "MARKET";
  if (tick) {
    const market = side === "BUY" ? tick.ask : tick.bid;
    const pointSize = point !== undefined && point > 0 ? point : 0.01;
    if (Math.abs(entryPrice - market) > 5 * pointSize) {
      const better = side === "BUY" ? entryPrice < market : entryPrice > market;
      action = better ? "LIMIT" : "STOP";
    }
  }
  return {
    symbol,
    action,
    side,
    entryPrice,
    sl: stopPrice,
    tp: targetPrice,
    sourceDrawingId: drawing.id,
    nonce: nowMs + Math.random(),
  };
}

export function orderSlice(
  ctx: SliceContext,
): Pick<CoreActions, "stageOrder" | "updateStagedOrder" | "clearStagedOrder" | "moveStagedLevel" | "syncOrderDraftFromDrawing"> {
  return {
    stageOrder(order) {
      ctx.set({ stagedOrder: order });
    },

    updateStagedOrder(partial) {
      const staged = ctx.get().stagedOrder;
      if (staged) ctx.set({ stagedOrder: { ...staged, ...partial } });
    },

    clearStagedOrder() {
      ctx.set({ stagedOrder: null });
    },

    moveStagedLevel(level, price) {
      const state = ctx.get();
      const staged = state.stagedOrder;
      if (!staged) return;
      const { digits, step } = ticketContract(staged.symbol, state.symbolInfos[staged.symbol]);
      ctx.set({ stagedOrder: { ...staged, [level]: draggedLevel(price, step, digits) } });
    },

    syncOrderDraftFromDrawing(drawing) {
      const state = ctx.get();
      const draft = orderDraftFromDrawing(
        drawing,
        state.activeSymbol,
        ctx.ticks.get(state.activeSymbol),
        state.symbolInfos[state.activeSymbol]?.point,
      );
      if (draft) ctx.set({ orderDraft: draft });
    },
  };
}
