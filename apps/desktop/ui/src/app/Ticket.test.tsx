import { act } from "react";
import { expect, it, vi } from "vitest";
import { riskView } from "../terminal/rulesTesting";
import { HISTORY_DEBOUNCE_MS } from "../terminal/slices/account";
import type { TerminalStore } from "../terminal/store";
import { RecordingTransport, settle, symbolInfo } from "../terminal/testing";
import { TICKET_MODE_KEY } from "../terminal/ticket";
import { mountEachTest, typeInto } from "../terminal/react/testRoot";
import { OrderTicket } from "./Ticket";
import { createWindowStore } from "./store";

const view = mountEachTest();
let store: TerminalStore;
let transport: RecordingTransport;

async function render(requireStopLoss: boolean) {
  store = createWindowStore();
  transport = new RecordingTransport();
  store.getState().initialize(transport);
  await settle();
  // The connection asks for the trade history a moment later: that request goes out here,
  // before the test counts what the ticket sends, however slow the machine.
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  try {
    transport.push({ type: "BRIDGE_STATUS", mt5Connected: true, eaVersion: "1.0.0", accountLogin: 7 });
    vi.advanceTimersByTime(HISTORY_DEBOUNCE_MS);
  } finally {
    vi.useRealTimers();
  }
  expect(transport.sentOfType("GET_HISTORY")).toHaveLength(1);
  transport.push(symbolInfo());
  transport.push({ type: "TICK", symbol: "XAUUSD", bid: 2000, ask: 2000.2, spread: 20, ts: 1 });
  store.setState({ riskRules: riskView({ requireStopLoss }) });
  transport.clear();
  await view.render(store, <OrderTicket />);
}

function byText(text: string): HTMLButtonElement {
  const found = [...view.host.querySelectorAll("button")].find((b) => b.textContent === text);
  if (!found) throw new Error(`no button "${text}"`);
  return found;
}

function testId(id: string): HTMLElement | null {
  return view.host.querySelector(`[data-testid="${id}"]`);
}

async function press(el: HTMLElement | null) {
  await act(async () => {
    el?.click();
    await settle();
  });
}

it("a stored one-click choice opens the regular form while every trade needs a stop-loss", async () => {
  localStorage.setItem(TICKET_MODE_KEY, "ONE_CLICK");
  await render(true);
  expect(byText("One-click").disabled).toBe(true);
  expect(byText("One-click").title).toBe("Off while Risk Guard requires a stop-loss on every trade");
  expect(view.host.textContent).toContain("One-click is off while Risk Guard requires a stop-loss on every trade.");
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

const lotsField = () => view.host.querySelector<HTMLInputElement>("input[aria-label=Lots]");

it.each([
  ["-1", "Enter a volume greater than 0."],
  ["abc", "Enter the lots as a plain number, such as 0.10."],
  ["1e3", "Enter the lots as a plain number, such as 0.10."],
  ["0.001", "Lots must be at least 0.01, in steps of 0.01."],
  ["250", "Lots must be at most 100."],
])("lots %s are marked at once and stage nothing", async (lots, text) => {
  await render(false);
  await typeInto(lotsField(), lots);
  expect(testId("ticket-error")?.textContent).toBe(text);
  expect(lotsField()?.getAttribute("aria-invalid")).toBe("true");
  await press(testId("ticket-buy"));
  expect(testId("ticket-staged")).toBeNull();
  expect(store.getState().stagedOrder).toBeNull();
});

it("lots made invalid while staged disable Confirm and send nothing", async () => {
  await render(false);
  await press(testId("ticket-buy"));
  expect(testId("ticket-staged")?.textContent).toContain("BUY MARKET · 0.10 lots");
  await typeInto(lotsField(), "abc");
  const confirm = testId("ticket-confirm") as HTMLButtonElement;
  expect(confirm.disabled).toBe(true);
  expect(confirm.title).toBe("Enter the lots as a plain number, such as 0.10.");
  await press(confirm);
  expect(transport.sentOfType("ORDER_SEND")).toEqual([]);
  await typeInto(lotsField(), "0.25");
  expect(testId("ticket-error")).toBeNull();
  await press(testId("ticket-confirm"));
  expect(transport.sentOfType("ORDER_SEND")).toMatchObject([{ side: "BUY", volume: 0.25 }]);
});

it("one-click lots that are not a volume send nothing", async () => {
  localStorage.setItem(TICKET_MODE_KEY, "ONE_CLICK");
  await render(false);
  await typeInto(view.host.querySelector<HTMLInputElement>("#ticket-lots"), "1e3");
  await press(testId("ticket-sell"));
  expect(testId("ticket-error")?.textContent).toBe("Enter the lots as a plain number, such as 0.10.");
  expect(transport.sentOfType("ORDER_SEND")).toEqual([]);
});

it("a stop or target on the wrong side of the market is marked at once, with the line kept", async () => {
  await render(false);
  await press(testId("ticket-buy"));
  const reward = testId("ticket-reward-risk");
  expect(reward?.textContent).toMatch(/^Reward : risk \d+\.\d\d : 1$/);
  // A buy's stop above the ask (2000.2) is no stop: the field says so, not a profit.
  await typeInto(view.host.querySelector<HTMLInputElement>("#ticket-sl"), "2001");
  expect(testId("ticket-sl-hint")?.textContent).toBe("Stop-loss must be below the market price");
  expect(view.host.querySelector("#ticket-sl")?.getAttribute("aria-invalid")).toBe("true");
  // The reward-to-risk line stays in place, empty, so Confirm does not move.
  expect(testId("ticket-reward-risk")).toBe(reward);
  expect(reward?.textContent).toBe("\u00a0");
  await typeInto(view.host.querySelector<HTMLInputElement>("#ticket-tp"), "1999");
  expect(testId("ticket-tp-hint")?.textContent).toBe("Take-profit must be above the market price");
  // The price rises past the stop: the mark follows the quote, without anything typed.
  act(() => transport.push({ type: "TICK", symbol: "XAUUSD", bid: 2002, ask: 2002.2, spread: 20, ts: 2 }));
  await vi.waitFor(() => expect(testId("ticket-sl-hint")?.textContent).toBe("-$12.00"));
  expect(view.host.querySelector("#ticket-sl")?.getAttribute("aria-invalid")).toBeNull();
  expect(testId("ticket-tp-hint")?.textContent).toBe("Take-profit must be above the market price");
});

it("Tab goes from the stop-loss to the take-profit field, past the clear button", async () => {
  await render(false);
  await press(testId("ticket-buy"));
  const clear = view.host.querySelector<HTMLButtonElement>("button[aria-label='Clear Stop Loss']");
  expect(clear?.tabIndex).toBe(-1);
  expect(clear?.disabled).toBe(false);
  await press(clear);
  expect(store.getState().stagedOrder?.sl).toBe(0);
});
