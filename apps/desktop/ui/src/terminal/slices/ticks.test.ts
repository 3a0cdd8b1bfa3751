import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { TickMessage } from "../protocol";
import { createTerminalStore, type CoreStore } from "../store";

const tick = (symbol: string, bid: number): TickMessage => ({ type: "TICK", symbol, bid, ask: bid + 0.2, spread: 20, ts: 1 });

describe("quotes drawn once a frame", () => {
  let frames: FrameRequestCallback[];
  let store: CoreStore;
  const drawFrame = () => {
    for (const draw of frames.splice(0)) draw(0);
  };

  beforeEach(() => {
    frames = [];
    vi.stubGlobal("requestAnimationFrame", (draw: FrameRequestCallback) => frames.push(draw));
    store = createTerminalStore();
  });
  afterEach(() => vi.unstubAllGlobals());

  it("hears each symbol's last quote of the frame once, while quote listeners hear every quote", () => {
    const drawn: string[] = [];
    const every: number[] = [];
    store.getState().subscribeQuoteFrames("XAUUSD", (t) => drawn.push(`XAUUSD ${t.bid}`));
    store.getState().subscribeQuoteFrames("EURUSD", (t) => drawn.push(`EURUSD ${t.bid}`));
    store.getState().subscribeTicks("XAUUSD", (t) => every.push(t.bid));
    for (const bid of [2000, 2001, 2002]) store.getState().applyMessage(tick("XAUUSD", bid));
    store.getState().applyMessage(tick("EURUSD", 1.1));
    store.getState().applyMessage(tick("GBPUSD", 1.3));
    expect(drawn).toEqual([]);
    // One frame asked for, however many quotes and symbols.
    expect(frames).toHaveLength(1);
    expect(every).toEqual([2000, 2001, 2002]);
    drawFrame();
    expect(drawn).toEqual(["XAUUSD 2002", "EURUSD 1.1"]);
    // A frame without quotes of a symbol draws nothing of it, and none is asked for.
    drawFrame();
    expect(frames).toHaveLength(0);
    store.getState().applyMessage(tick("EURUSD", 1.2));
    drawFrame();
    expect(drawn).toEqual(["XAUUSD 2002", "EURUSD 1.1", "EURUSD 1.2"]);
  });

  it("asks for no frame for symbols nobody draws, and stops drawing a listener that unsubscribed", () => {
    const drawn: number[] = [];
    store.getState().applyMessage(tick("XAUUSD", 2000));
    expect(frames).toHaveLength(0);
    expect(store.getState().lastTick("XAUUSD")?.bid).toBe(2000);
    const first = store.getState().subscribeQuoteFrames("XAUUSD", () => {
      drawn.push(1);
      second();
    });
    const second = store.getState().subscribeQuoteFrames("XAUUSD", () => drawn.push(2));
    store.getState().applyMessage(tick("XAUUSD", 2001));
    drawFrame();
    // The second listener was taken off by the first while the frame was drawn: it still had
    // the frame's quote, as every listener that was subscribed when the frame began.
    expect(drawn).toEqual([1, 2]);
    first();
    store.getState().applyMessage(tick("XAUUSD", 2002));
    expect(frames).toHaveLength(0);
  });
});
