// The ticket's prices under a stream of quotes, as the trader sees them: written at most once a
// frame, only where the text changes, and always into the same text node (a node replaced under
// the pointer loses the click in the program's web view).
import { act } from "react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import type { TerminalStore } from "../../terminal/store";
import { RecordingTransport, accountState, settle, symbolInfo } from "../../terminal/testing";
import { mountEachTest } from "../../terminal/react/testRoot";
import { OrderTicket } from "../Ticket";
import { createWindowStore } from "../store";

const view = mountEachTest();
let frames: FrameRequestCallback[];
let transport: RecordingTransport;
let store: TerminalStore;

beforeEach(async () => {
  frames = [];
  vi.stubGlobal("requestAnimationFrame", (draw: FrameRequestCallback) => frames.push(draw));
  store = createWindowStore();
  transport = new RecordingTransport();
  store.getState().initialize(transport);
  await settle();
  transport.push(symbolInfo());
  transport.push({ type: "TICK", symbol: "XAUUSD", bid: 2000, ask: 2000.2, spread: 20, ts: 1 });
  await view.render(store, <OrderTicket />);
});
afterEach(() => vi.unstubAllGlobals());

function price(side: "buy" | "sell"): HTMLElement {
  const el = view.host.querySelector<HTMLElement>(`[data-testid=ticket-${side}] .side-price`);
  if (!el) throw new Error(`no ${side} price`);
  return el;
}

function quote(bid: number, ask: number, spread = 20) {
  transport.push({ type: "TICK", symbol: "XAUUSD", bid, ask, spread, ts: 2 });
}

async function drawFrame() {
  await act(async () => {
    for (const draw of frames.splice(0)) draw(0);
    await settle();
  });
}

it("writes a burst of quotes once, at the frame, into the same text nodes, touching only what changed", async () => {
  const buy = price("buy").firstChild;
  const sell = price("sell").firstChild;
  const spread = view.host.querySelector("[data-testid=ticket-spread]");
  expect(buy?.nodeValue).toBe("2000.20");
  for (let i = 1; i <= 50; i++) quote(2000 + i / 100, 2000.2 + i / 100);
  // Nothing is written between frames, not even when the ticket renders again meanwhile.
  await act(async () => {
    transport.push(accountState({ equity: 12_000 }));
    await settle();
  });
  expect(price("buy").textContent).toBe("2000.20");
  const changed: string[] = [];
  const observer = new MutationObserver((records) => {
    for (const r of records) changed.push(r.target.parentElement?.closest("[data-testid]")?.getAttribute("data-testid") ?? "?");
  });
  observer.observe(view.host, { characterData: true, childList: true, subtree: true });
  await drawFrame();
  expect(price("buy").textContent).toBe("2000.70");
  expect(price("sell").textContent).toBe("2000.50");
  expect(price("buy").firstChild).toBe(buy);
  expect(price("sell").firstChild).toBe(sell);
  expect(changed.sort()).toEqual(["ticket-buy", "ticket-sell"]);

  // Only the bid moves: the ask and the spread are left alone.
  changed.length = 0;
  quote(2000.48, 2000.7, 22);
  quote(2000.49, 2000.7, 21);
  await drawFrame();
  expect(changed.sort()).toEqual(["ticket-sell", "ticket-spread"]);
  expect(spread?.textContent).toBe("21 pts");

  // A quote that brings back the prices already shown writes nothing.
  changed.length = 0;
  quote(2000.49, 2000.7, 21);
  await drawFrame();
  await act(settle);
  expect(changed).toEqual([]);
  observer.disconnect();
});

