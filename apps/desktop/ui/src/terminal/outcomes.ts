// What became of each trade command a window sent: the command beside its acknowledgement,
// the texts the screens show for it, and which screen element an outcome belongs to.

import { formatVolume } from "./numbers";
import type {
  CancelOrderCommand,
  CloseAllCommand,
  ClosePositionCommand,
  ExecutionAckMessage,
  FrontendToBridgeCommand,
  ModifyOrderCommand,
  ModifyPositionCommand,
  OrderSendCommand,
} from "./protocol";

export type TradeCommand =
  | OrderSendCommand
  | ModifyPositionCommand
  | ClosePositionCommand
  | CloseAllCommand
  | ModifyOrderCommand
  | CancelOrderCommand;

const TRADE_TYPES: ReadonlySet<string> = new Set([
  "ORDER_SEND",
  "MODIFY_POSITION",
  "CLOSE_POSITION",
  "CLOSE_ALL",
  "MODIFY_ORDER",
  "CANCEL_ORDER",
]);

export function isTradeCommand(command: FrontendToBridgeCommand): command is TradeCommand {
  return TRADE_TYPES.has(command.type);
}

export interface CommandOutcome {
  command: TradeCommand;
  ack: ExecutionAckMessage;
  /** It came while the Expert Advisor was away: a failure then is the connection's, not the order's. */
  offline: boolean;
  /** Flatten All: the pending orders there were when it was sent, which the Expert Advisor cancels with the positions. */
  cancelledOrders?: number;
}

/** Outcomes kept per window; each screen element shows only its latest one. */
export const OUTCOME_LIMIT = 50;

/** The trade server's return codes as MetaTrader 5 describes them. */
const RETCODE_TEXT: Readonly<Record<number, string>> = {
  10004: "Requote",
  10006: "Request rejected",
  10007: "Request canceled by trader",
  10008: "Order placed",
  10009: "Request completed",
  10010: "Only part of the request was completed",
  10011: "Request processing error",
  10012: "Request canceled by timeout",
  10013: "Invalid request",
  10014: "Invalid volume in the request",
  10015: "Invalid price in the request",
  10016: "Invalid stops in the request",
  10017: "Trade is disabled",
  10018: "Market is closed",
  10019: "There is not enough money to complete the request",
  10020: "Prices changed",
  10021: "There are no quotes to process the request",
  10022: "Invalid order expiration date in the request",
  10023: "Order state changed",
  10024: "Too frequent requests",
  10025: "No changes in request",
  10026: "Autotrading disabled by server",
  10027: "Autotrading disabled by client terminal",
  10028: "Request locked for processing",
  10029: "Order or position frozen",
  10030: "Invalid order filling type",
  10031: "No connection with the trade server",
  10032: "Operation is allowed only for live accounts",
  10033: "The number of pending orders has reached the limit",
  10034: "The volume of orders and positions for the symbol has reached the limit",
  10035: "Incorrect or prohibited order type",
  10036: "Position with the specified identifier has already been closed",
  10038: "A close volume exceeds the current position volume",
  10039: "A close order already exists for this position",
  10040: "The number of open positions has reached the limit",
  10041: "The pending order activation request is rejected, the order is canceled",
  10042: "Only long positions are allowed for this symbol",
  10043: "Only short positions are allowed for this symbol",
  10044: "Only position closing is allowed for this symbol",
  10045: "Position closing is allowed only by FIFO rule",
  10046: "Opposite positions on a single symbol are disabled",
};

/** Codes of a plain success: the outcome's own text says all there is. */
const PLAIN_SUCCESS = new Set([10008, 10009]);

/** A return code for a person: its description, or "retcode N" for one MetaTrader 5 does not list. */
export function retcodeText(retcode: number): string {
  return RETCODE_TEXT[retcode] ?? `retcode ${retcode}`;
}

function level(price: number, format: (price: number) => string): string {
  return price > 0 ? format(price) : "none";
}

function successText(outcome: CommandOutcome, format: (price: number) => string): string {
  const { command, ack } = outcome;
  switch (command.type) {
    case "ORDER_SEND": {
      const ticket = ack.orderTicket === null ? "" : ` #${ack.orderTicket}`;
      const what = `${command.side} ${formatVolume(command.volume)} ${command.symbol}`;
      if (command.action === "MARKET") return `Executed${ticket}: ${what}`;
      return `Placed${ticket}: ${command.side} ${command.action} ${formatVolume(command.volume)} ${command.symbol} at ${format(command.price)}`;
    }
    case "MODIFY_POSITION":
      return `Stops set on #${command.ticket}: SL ${level(command.sl, format)}, TP ${level(command.tp, format)}`;
    case "CLOSE_POSITION":
      return command.volume > 0 ? `Closed ${formatVolume(command.volume)} lots of #${command.ticket}` : `Closed #${command.ticket}`;
    case "CLOSE_ALL": {
      const n = outcome.cancelledOrders ?? 0;
      return n > 0 ? `All positions closed and ${n} pending order${n === 1 ? "" : "s"} cancelled` : "All positions closed";
    }
    case "MODIFY_ORDER":
      return `Order #${command.ticket} set at ${format(command.price)}`;
    case "CANCEL_ORDER":
      return `Cancelled #${command.ticket}`;
  }
}

/** "Executed #5001: BUY 0.10 XAUUSD", "Rejected: {reason}". */
export function outcomeText(outcome: CommandOutcome, format: (price: number) => string): string {
  const { ack } = outcome;
  if (!ack.success) return `Rejected: ${ack.errorMessage ?? retcodeText(ack.retcode)}`;
  const text = successText(outcome, format);
  return PLAIN_SUCCESS.has(ack.retcode) ? text : `${text} (${retcodeText(ack.retcode)})`;
}

/** The newest outcome whose command matches. */
export function latestOutcome(outcomes: readonly CommandOutcome[], match: (command: TradeCommand) => boolean): CommandOutcome | null {
  for (let i = outcomes.length - 1; i >= 0; i--) {
    const o = outcomes[i];
    if (o !== undefined && match(o.command)) return o;
  }
  return null;
}

/** Whether a successful outcome took pending order `ticket` away: its cancel, or Flatten All. */
function removedOrder(o: CommandOutcome, ticket: number): boolean {
  if (!o.ack.success) return false;
  return o.command.type === "CLOSE_ALL" || (o.command.type === "CANCEL_ORDER" && o.command.ticket === ticket);
}

/**
 * The order ticket's outcome: its newest order, unless that was a pending order placed and
 * since cancelled, whose "Placed #…" would speak of an order that is no more.
 */
export function ticketOutcome(outcomes: readonly CommandOutcome[]): CommandOutcome | null {
  for (let i = outcomes.length - 1; i >= 0; i--) {
    const o = outcomes[i];
    if (o === undefined || o.command.type !== "ORDER_SEND") continue;
    const placed = o.ack.success && o.command.action !== "MARKET" ? o.ack.orderTicket : null;
    if (placed !== null && outcomes.slice(i + 1).some((later) => removedOrder(later, placed))) return null;
    return o;
  }
  return null;
}

/** Whether an outcome speaks of the position with this ticket. */
export function aimsAtPosition(o: CommandOutcome, tickets: ReadonlySet<number>): boolean {
  return (o.command.type === "MODIFY_POSITION" || o.command.type === "CLOSE_POSITION") && tickets.has(o.command.ticket);
}

/** Commands of the position tools aimed at one of these tickets. */
export function onPositions(tickets: readonly number[]): (command: TradeCommand) => boolean {
  return (c) => (c.type === "MODIFY_POSITION" || c.type === "CLOSE_POSITION") && tickets.includes(c.ticket);
}

export function onOrder(ticket: number): (command: TradeCommand) => boolean {
  return (c) => (c.type === "MODIFY_ORDER" || c.type === "CANCEL_ORDER") && c.ticket === ticket;
}

/**
 * What the positions tab's tools answer for: Flatten All, and closes whose row has gone
 * (a full close that worked takes its row with it).
 */
export function onPositionsGone(open: readonly number[]): (command: TradeCommand) => boolean {
  return (c) => c.type === "CLOSE_ALL" || (c.type === "CLOSE_POSITION" && !open.includes(c.ticket));
}

/** What the pending tab's tools answer for: cancels whose order row has gone. */
export function onOrdersGone(open: readonly number[]): (command: TradeCommand) => boolean {
  return (c) => c.type === "CANCEL_ORDER" && !open.includes(c.ticket);
}
