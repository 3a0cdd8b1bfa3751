// The account and the bridge's status: heartbeats, positions and the closed-trade history.
import type { AccountStateMessage, BridgeStatusMessage, PositionItem } from "../protocol";
import { senderValues, timedRequestId } from "../requestIds";
import type { CoreActions } from "../storeState";
import { estimateBrokerOffset } from "../timeModel";
import { positionsShrank } from "../tradingMath";
import { subscribeAndLoad } from "./chart";
import { bridgeReady, forgetConnectionFailures, forgetOutcomesOf, forgetRefusals, ignore, sendData } from "./commands";
import type { SliceContext } from "./context";

export const HISTORY_DEBOUNCE_MS = 750;

function scheduleTradeHistory(ctx: SliceContext): void {
  if (ctx.historyTimer !== null) clearTimeout(ctx.historyTimer);
  ctx.historyTimer = setTimeout(() => {
    ctx.historyTimer = null;
    ctx.get().requestTradeHistory();
  }, HISTORY_DEBOUNCE_MS);
}

function observeStops(ctx: SliceContext, positions: readonly PositionItem[]): void {
  ctx.initialStops.observe(ctx.get().account?.login ?? null, positions);
}

export function applyPositions(ctx: SliceContext, items: PositionItem[]): void {
  const before = ctx.get().positions;
  if (positionsShrank(before, items)) scheduleTradeHistory(ctx);
  const held = new Set(before.map((p) => p.ticket));
  forgetOutcomesOf(ctx, new Set(items.filter((p) => !held.has(p.ticket)).map((p) => p.ticket)));
  ctx.set({ positions: items });
  observeStops(ctx, items);
}

export function applyAccount(ctx: SliceContext, msg: AccountStateMessage): void {
  const previousLogin = ctx.get().account?.login;
  if (msg.risk.isLocked && ctx.get().account?.risk.isLocked !== true) forgetRefusals(ctx);
  const estimate = estimateBrokerOffset(msg.serverTime, Date.now() / 1000);
  if (estimate !== null && estimate !== ctx.get().brokerOffsetSec) {
    ctx.set({ account: msg, brokerOffsetSec: estimate });
  } else {
    ctx.set({ account: msg });
  }
  if (previousLogin !== msg.login) observeStops(ctx, ctx.get().positions);
  // The bridge announces its status only when the connection changes, so a window
  // opened later never hears it; heartbeats flowing prove an Expert Advisor is
  // connected on this account, until the bridge itself says otherwise.
  if (!ctx.statusHeard && !bridgeReady(ctx.get().bridgeStatus)) {
    adoptBridgeStatus(ctx, { type: "BRIDGE_STATUS", mt5Connected: true, eaVersion: null, accountLogin: msg.login });
  }
}

export function applyBridgeStatus(ctx: SliceContext, msg: BridgeStatusMessage): void {
  ctx.statusHeard = true;
  adoptBridgeStatus(ctx, msg);
}

function adoptBridgeStatus(ctx: SliceContext, msg: BridgeStatusMessage): void {
  const previous = ctx.get().bridgeStatus;
  ctx.set({ bridgeStatus: msg });
  if (!bridgeReady(msg)) return;
  if (!bridgeReady(previous)) forgetConnectionFailures(ctx);
  // A hand-over to a terminal logged into another account is a new start as well:
  // the history and catalogue held belong to the old account.
  if (bridgeReady(previous) && previous.accountLogin === msg.accountLogin) return;
  if (ctx.chart) subscribeAndLoad(ctx);
  if (ctx.listsCatalog) ctx.get().requestSymbolCatalog();
  scheduleTradeHistory(ctx);
}

export function accountSlice(ctx: SliceContext): Pick<CoreActions, "requestTradeHistory" | "initialStop"> {
  return {
    requestTradeHistory() {
      if (!ctx.get().transport) return;
      ignore(
        sendData(ctx, {
          type: "GET_HISTORY",
          requestId: timedRequestId("history"),
          fromTimestamp: Math.floor(Date.now() / 1000) - senderValues.uiHistoryLookbackSecs,
          toTimestamp: 0,
        }),
      );
    },

    initialStop(ticket) {
      return ctx.initialStops.get(ctx.get().account?.login ?? null, ticket);
    },
  };
}
