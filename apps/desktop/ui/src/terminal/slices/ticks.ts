// Quotes: kept outside the observable state, handed to whoever listens for a symbol.
import type { TickMessage } from "../protocol";
import type { TerminalActions } from "../store";
import type { SliceContext } from "./context";

export function applyTick(ctx: SliceContext, msg: TickMessage): void {
  ctx.ticks.set(msg.symbol, msg);
  const listeners = ctx.tickListeners.get(msg.symbol);
  if (!listeners) return;
  for (const listener of listeners) {
    try {
      listener(msg);
    } catch (e) {
      console.error("tick listener failed", e);
    }
  }
}

export function tickSlice(ctx: SliceContext): Pick<TerminalActions, "subscribeTicks" | "lastTick"> {
  return {
    subscribeTicks(symbol, listener) {
      let listeners = ctx.tickListeners.get(symbol);
      if (!listeners) {
        listeners = new Set();
        ctx.tickListeners.set(symbol, listeners);
      }
      // Each subscription is its own entry, even for the same function.
      const entry = (tick: TickMessage) => listener(tick);
      listeners.add(entry);
      const cached = ctx.ticks.get(symbol);
      if (cached) entry(cached);
      return () => {
        const set = ctx.tickListeners.get(symbol);
        set?.delete(entry);
        if (set?.size === 0) ctx.tickListeners.delete(symbol);
      };
    },

    lastTick(symbol) {
      return ctx.ticks.get(symbol);
    },
  };
}
