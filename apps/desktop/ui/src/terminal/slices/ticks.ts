// Quotes: kept outside the observable state, handed to whoever listens for a symbol.
//
// Two kinds of listener. A quote listener hears every quote as it arrives (sizing, throttled
// refreshes). A frame listener hears a symbol at most once per animation frame, with its last
// quote: what draws a price needs no more, since a quote that another replaces before the frame
// is never on screen, and each write between frames would cost a rendering of the window.
import type { TickMessage } from "../protocol";
import type { CoreActions } from "../storeState";
import type { SliceContext } from "./context";

type Listener = (tick: TickMessage) => void;

function callEach(listeners: Iterable<Listener>, tick: TickMessage): void {
  for (const listener of listeners) {
    try {
      listener(tick);
    } catch (e) {
      console.error("tick listener failed", e);
    }
  }
}

/** Runs `draw` before the page's next rendering; outside a page (tests in Node), a frame's time later. */
export function nextFrame(draw: () => void): void {
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => draw());
  else setTimeout(draw, 16);
}

function drawFrame(ctx: SliceContext): void {
  ctx.frameRequested = false;
  const symbols = [...ctx.frameDirty];
  ctx.frameDirty.clear();
  for (const symbol of symbols) {
    const tick = ctx.ticks.get(symbol);
    const listeners = ctx.frameListeners.get(symbol);
    // A copy: a listener may unsubscribe itself or another while the frame is drawn.
    if (tick && listeners) callEach([...listeners], tick);
  }
}

export function applyTick(ctx: SliceContext, msg: TickMessage): void {
  ctx.ticks.set(msg.symbol, msg);
  const listeners = ctx.tickListeners.get(msg.symbol);
  if (listeners) callEach(listeners, msg);
  if (!ctx.frameListeners.has(msg.symbol)) return;
  ctx.frameDirty.add(msg.symbol);
  if (ctx.frameRequested) return;
  ctx.frameRequested = true;
  nextFrame(() => drawFrame(ctx));
}

function subscribeIn(listenersBySymbol: Map<string, Set<Listener>>, symbol: string, listener: Listener): () => void {
  let listeners = listenersBySymbol.get(symbol);
  if (!listeners) {
    listeners = new Set();
    listenersBySymbol.set(symbol, listeners);
  }
  // Each subscription is its own entry, even for the same function.
  const entry: Listener = (tick) => listener(tick);
  listeners.add(entry);
  return () => {
    const set = listenersBySymbol.get(symbol);
    set?.delete(entry);
    if (set?.size === 0) listenersBySymbol.delete(symbol);
  };
}

export function tickSlice(ctx: SliceContext): Pick<CoreActions, "subscribeTicks" | "subscribeQuoteFrames" | "lastTick"> {
  return {
    subscribeTicks(symbol, listener) {
      const unsubscribe = subscribeIn(ctx.tickListeners, symbol, listener);
      // A late subscriber learns the cached tick at once.
      const cached = ctx.ticks.get(symbol);
      if (cached) listener(cached);
      return unsubscribe;
    },

    subscribeQuoteFrames(symbol, listener) {
      // No cached quote here: a drawing reads lastTick when it mounts, in the same render.
      return subscribeIn(ctx.frameListeners, symbol, listener);
    },

    lastTick(symbol) {
      return ctx.ticks.get(symbol);
    },
  };
}
