// Commands to the bridge: the request-id registry and what each acknowledgement did.
import { errorText } from "../errors";
import { OUTCOME_LIMIT, aimsAtPosition, isTradeCommand, type CommandOutcome } from "../outcomes";
import { commandRequestId, type BridgeStatusMessage, type ExecutionAckMessage, type FrontendToBridgeCommand } from "../protocol";
import type { CoreActions } from "../storeState";
import type { SliceContext } from "./context";

export const REQUEST_REGISTRY_LIMIT = 200;
export const TRANSPORT_NOT_INITIALIZED = "Terminal transport is not initialized";
/** The reason nothing can be sent while the Expert Advisor is away; the bridge's own words. */
export const BRIDGE_OFFLINE_TEXT = "MT5 BridgeEA is not connected";

export function bridgeReady(status: BridgeStatusMessage): boolean {
  return status.mt5Connected && status.accountLogin !== null;
}

function remember(ctx: SliceContext, id: string, command: FrontendToBridgeCommand): void {
  ctx.sent.delete(id);
  ctx.sent.set(id, command);
  if (ctx.sent.size > REQUEST_REGISTRY_LIMIT) {
    const oldest = ctx.sent.keys().next().value;
    if (oldest !== undefined) ctx.sent.delete(oldest);
  }
}

export function acknowledge(ctx: SliceContext, ack: ExecutionAckMessage): void {
  const command = ctx.sent.get(ack.requestId);
  if (command === undefined) return;
  if (!isTradeCommand(command)) {
    ctx.set({ lastAck: ack });
    return;
  }
  const outcome: CommandOutcome = { command, ack, offline: !bridgeReady(ctx.get().bridgeStatus) };
  if (command.type === "CLOSE_ALL") {
    outcome.cancelledOrders = ctx.ordersAtFlatten.get(ack.requestId) ?? 0;
    ctx.ordersAtFlatten.delete(ack.requestId);
  }
  ctx.set({ lastAck: ack, outcomes: [...ctx.get().outcomes, outcome].slice(-OUTCOME_LIMIT) });
}

/**
 * Failures of the connection say nothing once it is back: those that came while the
 * Expert Advisor was away, and the bridge's "not connected" that beat its status here.
 */
export function forgetConnectionFailures(ctx: SliceContext): void {
  const { outcomes, lastAck } = ctx.get();
  const gone = outcomes.filter((o) => !o.ack.success && (o.offline || o.ack.errorMessage === BRIDGE_OFFLINE_TEXT));
  if (gone.length === 0) return;
  ctx.set({
    outcomes: outcomes.filter((o) => !gone.includes(o)),
    lastAck: gone.some((o) => o.ack === lastAck) ? null : lastAck,
  });
}

/** A refusal from before the lock says nothing once Risk Guard has locked the account: the lock is why nothing goes now. */
export function forgetRefusals(ctx: SliceContext): void {
  const { outcomes } = ctx.get();
  const kept = outcomes.filter((o) => o.ack.success || o.command.type !== "ORDER_SEND");
  if (kept.length !== outcomes.length) ctx.set({ outcomes: kept });
}

/** Positions that newly appeared: what was said of an earlier position under a reused ticket is not about them. */
export function forgetOutcomesOf(ctx: SliceContext, tickets: ReadonlySet<number>): void {
  if (tickets.size === 0) return;
  const { outcomes } = ctx.get();
  const kept = outcomes.filter((o) => !aimsAtPosition(o, tickets));
  if (kept.length !== outcomes.length) ctx.set({ outcomes: kept });
}

/** Data requests: the id is ours, but a failure is the caller's to handle, not a trade acknowledgement. */
export function sendData(ctx: SliceContext, command: FrontendToBridgeCommand): Promise<void> {
  const transport = ctx.get().transport;
  if (!transport) return Promise.reject(new Error(TRANSPORT_NOT_INITIALIZED));
  const id = commandRequestId(command);
  if (id !== undefined) remember(ctx, id, command);
  return transport.send(command);
}

export function ignore(p: Promise<void>): void {
  p.catch(() => undefined);
}

export function commandSlice(ctx: SliceContext): Pick<CoreActions, "sendCommand"> {
  return {
    async sendCommand(command) {
      const transport = ctx.get().transport;
      if (!transport) throw new Error(TRANSPORT_NOT_INITIALIZED);
      const requestId = commandRequestId(command);
      if (requestId !== undefined) remember(ctx, requestId, command);
      if (requestId !== undefined && command.type === "CLOSE_ALL") {
        ctx.ordersAtFlatten.set(requestId, ctx.get().pendingOrders.length);
        if (ctx.ordersAtFlatten.size > REQUEST_REGISTRY_LIMIT) ctx.ordersAtFlatten.delete(ctx.ordersAtFlatten.keys().next().value as string);
      }
      try {
        await transport.send(command);
      } catch (e) {
        if (requestId === undefined) throw e;
        acknowledge(ctx, {
          type: "EXECUTION_ACK",
          requestId,
          success: false,
          retcode: -1,
          orderTicket: null,
          dealTicket: null,
          errorMessage: errorText(e),
        });
      }
    },
  };
}
