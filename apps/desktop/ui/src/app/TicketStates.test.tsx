// The ticket's states around the market: the Expert Advisor away, rules that cannot be
// read, and the acknowledgement line.
import { act } from "react";
import { expect, it } from "vitest";
import type { BridgeToFrontendMessage, FrontendToBridgeCommand } from "../terminal/protocol";
import type { CloudFacade } from "../terminal/cloudFacade";
import { disciplineView, fakeCloud, riskView } from "../terminal/rulesTesting";
import type { TerminalStore } from "../terminal/store";
import { RecordingTransport, settle, symbolInfo } from "../terminal/testing";
import { TICKET_MODE_KEY } from "../terminal/ticket";
import { mountEachTest } from "../terminal/react/testRoot";
import { OrderTicket } from "./Ticket";
import { createWindowStore } from "./store";

const CONNECTED: BridgeToFrontendMessage = { type: "BRIDGE_STATUS", mt5Connected: true, eaVersion: "1.0.0", accountLogin: 7 };
const GONE: BridgeToFrontendMessage = { type: "BRIDGE_STATUS", mt5Connected: false, eaVersion: null, accountLogin: null };

const view = mountEachTest();
let store: TerminalStore;
let transport: RecordingTransport;

async function render(cloud?: CloudFacade, quoted = true) {
  store = createWindowStore();
  transport = new RecordingTransport();
  store.getState().initialize(transport, cloud === undefined ? {} : { cloud });
  await settle();
  transport.push(CONNECTED);
  transport.push(symbolInfo());
  if (quoted) transport.push({ type: "TICK", symbol: "XAUUSD", bid: 2000, ask: 2000.2, spread: 20, ts: 1 });
  transport.clear();
  await view.render(store, <OrderTicket />);
}

function el(testId: string): HTMLElement | null {
  return view.host.querySelector(`[data-testid="${testId}"]`);
}

function sideButton(testId: string): HTMLButtonElement | null {
  return view.host.querySelector<HTMLButtonElement>(`button[data-testid="${testId}"]`);
}

function button(text: string): HTMLButtonElement {
  const found = [...view.host.querySelectorAll("button")].find((b) => b.textContent === text);
  if (!found) throw new Error(`no button "${text}"`);
  return found;
}

async function push(message: BridgeToFrontendMessage) {
  await act(async () => {
    transport.push(message);
    await settle();
  });
}

async function press(target: HTMLElement | null) {
  await act(async () => {
    target?.click();
    await settle();
  });
}

function lastRequestId(): string {
  const last: FrontendToBridgeCommand | undefined = transport.sent[transport.sent.length - 1];
  if (last === undefined || !("requestId" in last)) throw new Error("nothing with a request id was sent");
  return last.requestId;
}

it("while the Expert Advisor is away the quotes read as stale and Buy, Sell and Confirm are off with the reason", async () => {
  await render();
  await press(el("ticket-buy"));
  expect(el("ticket-staged")).not.toBeNull();
  await push(GONE);
  const confirm = sideButton("ticket-confirm");
  expect([confirm?.disabled, confirm?.title]).toEqual([true, "MT5 BridgeEA is not connected"]);
  await press(button("Cancel"));
  for (const side of ["ticket-buy", "ticket-sell"]) {
    const b = sideButton(side);
    expect([side, b?.disabled, b?.title]).toEqual([side, true, "MT5 BridgeEA is not connected"]);
  }
  expect(el("ticket-buy")?.closest("[data-stale]")?.getAttribute("data-stale")).toBe("true");
  expect(el("ticket-offline")?.textContent).toBe("MT5 BridgeEA is not connected: the prices shown are the last ones received.");
  await push(CONNECTED);
  expect(sideButton("ticket-buy")?.disabled).toBe(false);
  expect(el("ticket-offline")).toBeNull();
  expect(el("ticket-buy")?.closest("[data-stale]")).toBeNull();
});

it("away before any quote came, the ticket says there are no prices rather than old ones", async () => {
  await render(undefined, false);
  await push(GONE);
  expect(el("ticket-offline")?.textContent).toBe("MT5 BridgeEA is not connected: no prices have been received yet.");
  expect(el("ticket-buy")?.textContent).toBe("Buy---");
});

it("a connection refusal leaves the ticket once the Expert Advisor is back; an order's own refusal stays", async () => {
  localStorage.setItem(TICKET_MODE_KEY, "ONE_CLICK");
  await render();
  transport.failWith = "MT5 BridgeEA is not connected";
  await press(el("ticket-buy"));
  // The program's refusal arrived before the status saying the Expert Advisor had gone.
  expect(el("ticket-ack")?.textContent).toBe("Rejected: MT5 BridgeEA is not connected");
  await push(GONE);
  await push(CONNECTED);
  expect(el("ticket-ack")).toBeNull();

  transport.failWith = null;
  await press(el("ticket-sell"));
  await push({ type: "EXECUTION_ACK", requestId: lastRequestId(), success: false, retcode: 10019, orderTicket: null, dealTicket: null, errorMessage: null });
  expect(el("ticket-ack")?.textContent).toBe("Rejected: There is not enough money to complete the request");
  await push(GONE);
  await push(CONNECTED);
  expect(el("ticket-ack")?.textContent).toBe("Rejected: There is not enough money to complete the request");
});

it("a failure while the Expert Advisor is away is cleared when it comes back", async () => {
  localStorage.setItem(TICKET_MODE_KEY, "ONE_CLICK");
  await render();
  await press(el("ticket-buy"));
  const id = lastRequestId();
  await push(GONE);
  await push({ type: "EXECUTION_ACK", requestId: id, success: false, retcode: -1, orderTicket: null, dealTicket: null, errorMessage: "MT5 BridgeEA is not connected" });
  expect(el("ticket-ack")?.textContent).toBe("Rejected: MT5 BridgeEA is not connected");
  await push(CONNECTED);
  expect(el("ticket-ack")).toBeNull();
});

it("rules the program does not serve are unknown: one-click is off with the reason and the failure is shown", async () => {
  localStorage.setItem(TICKET_MODE_KEY, "ONE_CLICK");
  const notFound = (name: string) => () => Promise.reject(new Error(`Command ${name} not found`));
  await render(fakeCloud({ getRiskRules: notFound("get_risk_rules"), getDisciplineRules: notFound("get_discipline_rules") }));
  const oneClick = button("One-click");
  expect([oneClick.disabled, oneClick.title]).toEqual([true, "Off until Risk Guard's rules can be read: by default every trade needs a stop-loss"]);
  expect(oneClick.getAttribute("aria-pressed")).toBe("false");
  expect(el("ticket-rules")?.textContent).toBe(
    "Risk Guard's rules could not be read (Command get_risk_rules not found). The ticket follows its defaults: a stop-loss on every trade.",
  );
  // Buy stages on the chart instead of sending an order without a stop.
  await press(el("ticket-buy"));
  expect(transport.sentOfType("ORDER_SEND")).toEqual([]);
  expect(el("ticket-staged")?.textContent).toContain("BUY MARKET");
});

it("rules that say no stop-loss is needed let one-click through, with no note", async () => {
  localStorage.setItem(TICKET_MODE_KEY, "ONE_CLICK");
  await render(
    fakeCloud({
      getRiskRules: () => Promise.resolve(riskView({ requireStopLoss: false })),
      getDisciplineRules: () => Promise.resolve(disciplineView()),
    }),
  );
  expect(button("One-click").disabled).toBe(false);
  expect(el("ticket-rules")).toBeNull();
  await press(el("ticket-sell"));
  expect(transport.sentOfType("ORDER_SEND")).toHaveLength(1);
});

it("the acknowledgement line answers only the ticket's orders, a pending one as placed", async () => {
  await render();
  await press(button("Limit"));
  await press(el("ticket-buy"));
  await press(el("ticket-confirm"));
  const order = transport.sentOfType("ORDER_SEND")[0];
  await push({ type: "EXECUTION_ACK", requestId: order?.requestId ?? "", success: true, retcode: 10009, orderTicket: 5002, dealTicket: null, errorMessage: null });
  expect(el("ticket-ack")?.textContent).toBe(`Placed #5002: BUY LIMIT 0.10 XAUUSD at ${order?.price.toFixed(2) ?? ""}`);
  await act(async () => {
    await store.getState().sendCommand({ type: "CANCEL_ORDER", requestId: "cancel_1", ticket: 5002 });
    transport.push({ type: "EXECUTION_ACK", requestId: "cancel_1", success: false, retcode: 10013, orderTicket: null, dealTicket: null, errorMessage: null });
    await settle();
  });
  expect(el("ticket-ack")?.textContent).toContain("Placed #5002");
});
