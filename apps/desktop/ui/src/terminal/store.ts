// The terminal store: one per window. It holds the trading state, applies each bridge
// message the transport delivers and sends every command of the window. Each concern is a
// slice of its own (slices/); this file puts them together with the features' parts the app
// hands in (app/store.ts) and routes the messages.

import { createStore } from "zustand/vanilla";
import { subscribeWithSelector } from "zustand/middleware";
import { CloudLiveBus } from "./cloudLive";
import { errorText } from "./errors";
import { InitialStopMemory } from "./initialStops";
import type { BridgeStatusMessage, BridgeToFrontendMessage } from "./protocol";
import { DEFAULT_RISK_RULES } from "./rulesRecords";
import { readStoredList } from "./storage";
import type { CoreData, CoreState, CoreStore, StoreFeature, StoreFeatures, TerminalStore, WithSelector } from "./storeState";
import { accountSlice, applyAccount, applyBridgeStatus, applyPositions } from "./slices/account";
import { applySymbols, catalogSlice, stopCatalogTimer } from "./slices/catalog";
import { cloudSlice } from "./slices/cloud";
import { RECENT_SYMBOLS_KEY, applyRates, chartSlice, subscribeAndLoad } from "./slices/chart";
import { acknowledge, commandSlice } from "./slices/commands";
import type { SliceContext } from "./slices/context";
import { orderSlice } from "./slices/orders";
import { RULES_REFRESH_MS, rulesSlice } from "./slices/rules";
import { applyTick, tickSlice } from "./slices/ticks";

export { CATALOG_TIMEOUT_TEXT, catalogVersionText } from "./slices/catalog";
export { RECENT_SYMBOLS_KEY, mergeNewestBars, mergeOlderBars } from "./slices/chart";
export { BRIDGE_OFFLINE_TEXT, TRANSPORT_NOT_INITIALIZED } from "./slices/commands";
export { orderDraftFromDrawing } from "./slices/orders";
export { instrumentKey } from "./storeState";
export type * from "./storeState";

export const DISCONNECTED_STATUS: BridgeStatusMessage = {
  type: "BRIDGE_STATUS",
  mt5Connected: false,
  eaVersion: null,
  accountLogin: null,
};

/**
 * Whether quotes and account figures are live. While the Expert Advisor is away they are the
 * last ones received, and no trade command can reach the terminal.
 */
export function bridgeLive(s: Pick<CoreData, "connectionState" | "bridgeStatus">): boolean {
  return s.connectionState === "connected" && s.bridgeStatus.mt5Connected;
}

/**
 * Whether orders need a stop-loss. Rules that could not be read yet are unknown, not absent:
 * the screens then follow the Risk Guard's own defaults, as the program does.
 */
export function requiresStopLoss(s: Pick<CoreData, "riskRules" | "readsRules">): boolean {
  if (s.riskRules !== null) return s.riskRules.rules.requireStopLoss;
  return s.readsRules && DEFAULT_RISK_RULES.requireStopLoss;
}

/** Rules this window reads but has not been able to: shown as unknown. */
export function riskRulesUnknown(s: Pick<CoreData, "riskRules" | "readsRules">): boolean {
  return s.readsRules && s.riskRules === null;
}

function readRecentSymbols(): string[] {
  return readStoredList(RECENT_SYMBOLS_KEY).filter((s): s is string => typeof s === "string");
}

function initialData(): CoreData {
  return {
    transport: null,
    connectionState: "disconnected",
    bridgeStatus: DISCONNECTED_STATUS,
    activeSymbol: "XAUUSD",
    timeframe: "M15",
    brokerOffsetSec: 0,
    account: null,
    positions: [],
    pendingOrders: [],
    tradeHistory: [],
    symbolInfos: {},
    barsByKey: {},
    historyByKey: {},
    orderDraft: null,
    stagedOrder: null,
    lastAck: null,
    calendarVersion: 0,
    symbolCatalog: [],
    symbolCatalogLoading: false,
    symbolCatalogError: null,
    symbolCatalogAt: 0,
    recentSymbols: readRecentSymbols(),
    cloud: null,
    cloudStatus: null,
    riskRules: null,
    disciplineRules: null,
    readsRules: false,
    riskRulesError: null,
    disciplineRulesError: null,
    outcomes: [],
  };
}

/** The core alone, without any feature's part: for what reads only the core (the core's own tests). */
export function createTerminalStore(): CoreStore;
/** A window's store: the core with every feature's part, as the app assembles them. */
export function createTerminalStore(features: StoreFeatures): TerminalStore;
export function createTerminalStore(features?: StoreFeatures): CoreStore | TerminalStore {
  return features === undefined ? assemble(() => ({ state: {} })) : assemble(features);
}

function assemble<S extends object>(feature: StoreFeature<S>): WithSelector<CoreState & S> {
  const cloudLive = new CloudLiveBus();
  const store = createStore<CoreState & S>()(
    subscribeWithSelector((set, get) => {
      // A part of the core's data, or of the whole data, is a part of the state: the compiler
      // cannot see that through the features' type parameter.
      const write = set as (partial: Partial<CoreData> | Partial<CoreData & S>) => void;
      const part = feature({ set: write, get });
      const symbolReset = part.symbolReset ?? {};
      const ctx: SliceContext = {
        set: write,
        setWithSymbolReset: (partial) => write({ ...partial, ...symbolReset }),
        get,
        ticks: new Map(),
        tickListeners: new Map(),
        frameListeners: new Map(),
        frameDirty: new Set(),
        frameRequested: false,
        sent: new Map(),
        ordersAtFlatten: new Map(),
        initialStops: new InitialStopMemory(),
        cloudLive,
        catalog: null,
        catalogTimer: null,
        historyTimer: null,
        detach: [],
        chart: true,
        listsCatalog: true,
        statusHeard: false,
        cloudAccount: null,
        onCloudAccount: null,
      };

      const applyMessage = (msg: BridgeToFrontendMessage) => {
        switch (msg.type) {
          case "TICK":
            applyTick(ctx, msg);
            return;
          case "ACCOUNT_STATE":
            applyAccount(ctx, msg);
            return;
          case "POSITIONS":
            applyPositions(ctx, msg.items);
            return;
          case "HISTORY":
            // Whoever asked (this window, another one, the engine after a close): the Expert
            // Advisor's latest answer is the account's history as it stands.
            write({ tradeHistory: [...msg.items].sort((a, b) => b.closeTime - a.closeTime) });
            return;
          case "PENDING_ORDERS":
            write({ pendingOrders: msg.items });
            return;
          case "SYMBOL_INFO":
            write({ symbolInfos: { ...get().symbolInfos, [msg.symbol]: msg } });
            return;
          case "RATES":
            applyRates(ctx, msg);
            return;
          case "EXECUTION_ACK":
            acknowledge(ctx, msg);
            return;
          case "SYMBOLS":
            applySymbols(ctx, msg);
            return;
          case "CALENDAR_UPDATED":
            write({ calendarVersion: get().calendarVersion + 1 });
            return;
          case "CLOUD_LIVE":
            cloudLive.publish(msg.mentorId === undefined ? { event: msg.event } : { event: msg.event, mentorId: msg.mentorId });
            return;
          case "BRIDGE_STATUS":
            applyBridgeStatus(ctx, msg);
            return;
          case "ALERTS":
          case "ALERT_FIRED":
            // The alerts model listens to the transport itself.
            return;
        }
      };

      return {
        ...initialData(),
        cloudLive,
        ...tickSlice(ctx),
        ...commandSlice(ctx),
        ...chartSlice(ctx),
        ...catalogSlice(ctx),
        ...orderSlice(ctx),
        ...rulesSlice(ctx),
        ...cloudSlice(ctx),
        ...accountSlice(ctx),
        ...part.state,
        applyMessage,

        initialize(transport, options = {}) {
          if (get().transport === transport) return;
          for (const undo of ctx.detach) undo();
          ctx.chart = options.chart ?? true;
          ctx.listsCatalog = ctx.chart && (options.catalog ?? true);
          const cloud = options.cloud ?? null;
          ctx.onCloudAccount = options.onCloudAccount ?? null;
          ctx.cloudAccount = null;
          write({ cloud, readsRules: cloud !== null });
          ctx.detach = [
            transport.onConnectionState((connectionState) => write({ connectionState })),
            transport.subscribe((message) => get().applyMessage(message)),
            ctx.initialStops.followOtherWindows(),
          ];
          if (part.follow) ctx.detach.push(part.follow());
          if (cloud !== null) {
            const timer = setInterval(() => get().refreshRiskRules(), RULES_REFRESH_MS);
            const onFocus = () => get().refreshRiskRules();
            if (typeof window !== "undefined") window.addEventListener("focus", onFocus);
            ctx.detach.push(() => {
              clearInterval(timer);
              if (typeof window !== "undefined") window.removeEventListener("focus", onFocus);
            });
          }
          write({ transport });
          void get().refreshCloudStatus();
          get().refreshRiskRules();
          // The first requests wait for the connection: an answer that came back before the
          // event listener was registered would be lost, leaving the window empty.
          transport.connect().then(
            () => {
              if (get().transport !== transport) return;
              if (!ctx.chart) {
                get().requestTradeHistory();
                return;
              }
              subscribeAndLoad(ctx);
              if (ctx.listsCatalog) get().requestSymbolCatalog();
            },
            (e: unknown) => console.warn(`Bridge transport failed to connect: ${errorText(e)}`),
          );
        },

        dispose() {
          for (const undo of ctx.detach) undo();
          ctx.detach = [];
          if (ctx.historyTimer !== null) clearTimeout(ctx.historyTimer);
          ctx.historyTimer = null;
          stopCatalogTimer(ctx);
          ctx.catalog = null;
          const transport = get().transport;
          write({ transport: null, connectionState: "disconnected" });
          if (transport) transport.disconnect().catch(() => undefined);
        },
      };
    }),
  );
  return store;
}
