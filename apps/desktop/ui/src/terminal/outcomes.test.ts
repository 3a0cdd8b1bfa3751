import { expect, it } from "vitest";
import { outcomeText, retcodeText, type CommandOutcome, type TradeCommand } from "./outcomes";
import type { ExecutionAckMessage } from "./protocol";

const market: TradeCommand = {
  type: "ORDER_SEND",
  requestId: "ord_1",
  symbol: "XAUUSD",
  action: "MARKET",
  side: "BUY",
  volume: 0.1,
  price: 0,
  sl: 2590,
  tp: 0,
  comment: "Varnello",
};
const limit: TradeCommand = { ...market, action: "LIMIT", side: "SELL", price: 2612.5 };

function done(overrides: Partial<ExecutionAckMessage> = {}): ExecutionAckMessage {
  return { type: "EXECUTION_ACK", requestId: "x", success: true, retcode: 10009, orderTicket: 5001, dealTicket: 6001, errorMessage: null, ...overrides };
}

const price = (p: number) => p.toFixed(2);

it.each<[string, TradeCommand, ExecutionAckMessage, string]>([
  ["a filled market order", market, done(), "Executed #5001: BUY 0.10 XAUUSD"],
  ["a placed pending order is not said to be executed", limit, done({ retcode: 10008, dealTicket: null }), "Placed #5001: SELL LIMIT 0.10 XAUUSD at 2612.50"],
  ["a part fill says so", market, done({ retcode: 10010 }), "Executed #5001: BUY 0.10 XAUUSD (Only part of the request was completed)"],
  ["an order without a ticket shows none", market, done({ orderTicket: null }), "Executed: BUY 0.10 XAUUSD"],
  ["Flatten All names no ticket", { type: "CLOSE_ALL", requestId: "flatten_1" }, done({ orderTicket: null }), "All positions closed"],
  ["a full close", { type: "CLOSE_POSITION", requestId: "cls_1", ticket: 42, volume: 0 }, done(), "Closed #42"],
  ["a part close", { type: "CLOSE_POSITION", requestId: "half_1", ticket: 42, volume: 0.05 }, done(), "Closed 0.05 lots of #42"],
  ["new stops", { type: "MODIFY_POSITION", requestId: "edit_1", ticket: 42, sl: 2601, tp: 0 }, done(), "Stops set on #42: SL 2601.00, TP none"],
  ["a cancelled order", { type: "CANCEL_ORDER", requestId: "cancel_1", ticket: 77 }, done(), "Cancelled #77"],
  ["a moved order", { type: "MODIFY_ORDER", requestId: "modord_1", ticket: 77, price: 2605, sl: 0, tp: 0 }, done(), "Order #77 set at 2605.00"],
  [
    "a refusal reads its reason",
    market,
    done({ success: false, retcode: -1, orderTicket: null, errorMessage: "Risk Guard requires a stop-loss on every trade" }),
    "Rejected: Risk Guard requires a stop-loss on every trade",
  ],
  ["a refusal without a reason reads the code's description", market, done({ success: false, retcode: 10018 }), "Rejected: Market is closed"],
  ["a code MetaTrader 5 does not list stays a number", market, done({ success: false, retcode: 12345 }), "Rejected: retcode 12345"],
])("%s", (_name, command, ack, text) => {
  const outcome: CommandOutcome = { command, ack, offline: false };
  expect(outcomeText(outcome, price)).toBe(text);
});

it("describes the return codes the bridge names", () => {
  expect([retcodeText(10009), retcodeText(10027), retcodeText(-1)]).toEqual([
    "Request completed",
    "Autotrading disabled by client terminal",
    "retcode -1",
  ]);
});
