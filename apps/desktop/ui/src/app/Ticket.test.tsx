import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, expect, it } from "vitest";
import { createTerminalStore, type TerminalStore } from "../terminal/store";
import { RecordingTransport, settle, symbolInfo } from "../terminal/testing";
import { TICKET_MODE_KEY } from "../terminal/ticket";
import { TerminalStoreContext } from "./storeContext";
import { OrderTicket } from "./Ticket";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;
let store: TerminalStore;
let transport: RecordingTransport;

async function render(requireStopLoss: boolean) {
  store = createTerminalStore();
  transport = new RecordingTransport();
  store.getState().initialize(transport);
  await settle();
  transport.push({ type: "BRIDGE_STATUS", mt5Connected: true, eaVersion: "1.0.0", accountLogin: 7 });
  transport.push(symbolInfo());
  transport.push({ type: "TICK", symbol: "XAUUSD", bid: 2000, ask: 2000.2, spread: 20, ts: 1 });
  store.setState({ riskRules: { requireStopLoss } });
  transport.clear();
  await act(async () => {
    root.render(
      <TerminalStoreContext.Provider value={store}>
        <OrderTicket />
      </TerminalStoreContext.Provider>,
    );
    await settle();
  });
}

function byText(text: string): HTMLButtonElement {
  const found = [...host.querySelectorAll("button")].find((b) => b.textContent === text);
  if (!found) throw new Error(`no button "${text}"`);
  return found;
}

function testId(id: string): HTMLElement | null {
  return host.querySelector(`[data-testid="${id}"]`);
}

async function press(el: HTMLElement | null) {
  await act(async () => {
    el?.click();
    await settle();
  });
}

beforeEach(() => {
  localStorage.clear();
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
  store.getState().dispose();
});

it("a stored one-click choice opens the regular form while every trade needs a stop-loss", async () => {
  localStorage.setItem(TICKET_MODE_KEY, "ONE_CLICK");
  await render(true);
  expect(byText("One-click").disabled).toBe(true);
  expect(byText("One-click").title).toBe("Off while Risk Guard requires a stop-loss on every trade");
  expect(host.textContent).toContain("One-click is off while Risk Guard requires a stop-loss on every trade.");
  await press(testId("ticket-buy"));
  expect(testId("ticket-staged")?.textContent).toContain("BUY MARKET · 0.10 lots");
  expect(transport.sent).toEqual([]);
});

it("the one-click form sends a market order at once, without stops", async () => {
  localStorage.setItem(TICKET_MODE_KEY, "ONE_CLICK");
  await render(false);
  expect(testId("ticket-buy")?.textContent).toContain("2000.20");
  await press(testId("ticket-sell"));
  expect(transport.sentOfType("ORDER_SEND")).toMatchObject([{ side: "SELL", action: "MARKET", price: 0, sl: 0, tp: 0, volume: 0.1 }]);
});

it("a staged order from another window is not this ticket's own", async () => {
  await render(false);
  await act(async () => {
    store.getState().stageOrder({ symbol: "XAUUSD", side: "BUY", action: "MARKET", entry: 0, sl: 1990, tp: 2020, volume: 0.1, remote: true });
    await settle();
  });
  expect(testId("ticket-staged")).toBeNull();
  expect((testId("ticket-buy") as HTMLButtonElement).disabled).toBe(false);
});
