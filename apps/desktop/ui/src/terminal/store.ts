// The terminal store: one per window. It holds the trading state, applies each bridge
// message the transport delivers and sends every command of the window. Each concern is a
// slice of its own (slices/); this file puts them together and routes the messages.

import { createStore, type Mutate, type StoreApi } from "zustand/vanilla";
import { subscribeWithSelector } from "zustand/middleware";
import type { CloudFacade } from "./cloudFacade";
import { DEFAULT_RISK_RULES, type DisciplineRulesView, type RiskRulesView } from "./rulesRecords";
import { CloudLiveBus } from "./cloudLive";
import { errorText } from "./errors";
import { InitialStopMemory, type InitialStop } from "./initialStops";
import type { CommandOutcome } from "./outcomes";
import type {
  AccountStateMessage,
  BridgeStatusMessage,
  BridgeToFrontendMessage,
  ClosedDealItem,
  ExecutionAckMessage,
  FrontendToBridgeCommand,
  OhlcvBar,
  OrderAction,
  OrderSide,
  PendingOrderItem,
  PositionItem,
  SymbolInfoMessage,
  SymbolListItem,
  TickMessage,
  Timeframe,
} from "./protocol";
import { requestPrefix } from "./requestIds";
import { readStoredList } from "./storage";
import { accountSlice, applyAccount, applyBridgeStatus, applyPositions } from "./slices/account";
import { applySymbols, catalogSlice, stopCatalogTimer } from "./slices/catalog";
import { RECENT_SYMBOLS_KEY, applyRates, chartSlice, subscribeAndLoad } from "./slices/chart";
import { chartSettingsSlice, initialChartSettingsData, type ChartSettingsActions, type ChartSettingsData } from "../chart/model/chartSettingsSlice";
import { drawingsSlice, initialDrawingsData, type DrawingsActions, type DrawingsData } from "../chart/model/drawingsSlice";
import { initialToolData, toolSlice, type ToolActions, type ToolData } from "../chart/interaction/toolSlice";
import { acknowledge, commandSlice } from "./slices/commands";
import type { SliceContext } from "./slices/context";
import { orderSlice } from "./slices/orders";
import { RULES_REFRESH_MS, rulesSlice } from "./slices/rules";
import { applyTick, tickSlice } from "./slices/ticks";
import type { BridgeTransport, ConnectionState } from "./transport";

export { CATALOG_TIMEOUT_TEXT, catalogVersionText } from "./slices/catalog";
export { RECENT_SYMBOLS_KEY, mergeNewestBars, mergeOlderBars } from "./slices/chart";
export { BRIDGE_OFFLINE_TEXT, TRANSPORT_NOT_INITIALIZED } from "./slices/commands";
export { orderDraftFromDrawing } from "./slices/orders";

export type HistoryMark = "loading" | "end";

export interface OrderDraft {
  symbol: string;
  action: OrderAction;
  side: OrderSide;
  entryPrice: number;
  sl: number;
  tp: number;
  sourceDrawingId: string;
  nonce: number;
  stage?: boolean;
}

export interface StagedOrder {
  symbol: string;
  side: OrderSide;
  action: OrderAction;
  entry: number;
  sl: number;
  tp: number;
  volume: number;
  remote?: boolean;
}

/** What the store needs of a chart drawing to propose an order from it. */
export interface TradeDrawing {
  id: string;
  kind: string;
  entryPrice?: number;
  targetPrice?: number;
  stopPrice?: number;
}

/** The sign-in as the account screens last read it; null until then. */
export interface CloudStatus {
  connected: boolean;
  email: string | null;
}

export interface InitializeOptions {
  chart?: boolean;
  catalog?: boolean;
  /** Where this window reads and saves the account's rules. */
  cloud?: CloudFacade;
}

export interface TerminalData extends DrawingsData, ChartSettingsData, ToolData {
  transport: BridgeTransport | null;
  connectionState: ConnectionState;
  bridgeStatus: BridgeStatusMessage;
  activeSymbol: string;
  timeframe: Timeframe;
  brokerOffsetSec: number;
  account: AccountStateMessage | null;
  positions: PositionItem[];
  pendingOrders: PendingOrderItem[];
  tradeHistory: ClosedDealItem[];
  symbolInfos: Record<string, SymbolInfoMessage>;
  barsByKey: Record<string, OhlcvBar[]>;
  historyByKey: Record<string, HistoryMark>;
  orderDraft: OrderDraft | null;
  stagedOrder: StagedOrder | null;
  lastAck: ExecutionAckMessage | null;
  calendarVersion: number;
  symbolCatalog: SymbolListItem[];
  symbolCatalogLoading: boolean;
  symbolCatalogError: string | null;
  symbolCatalogAt: number;
  recentSymbols: string[];
  cloud: CloudFacade | null;
  cloudStatus: CloudStatus | null;
  /** The rules views last read or saved; null until a read succeeds. */
  riskRules: RiskRulesView | null;
  disciplineRules: DisciplineRulesView | null;
  /** This window reads the account's rules. */
  readsRules: boolean;
  /** Why the last read of each failed; null after a read that worked. */
  riskRulesError: string | null;
  disciplineRulesError: string | null;
  /** Trade commands of this window with their acknowledgements, oldest first. */
  outcomes: CommandOutcome[];
}

export interface TerminalActions extends DrawingsActions, ChartSettingsActions, ToolActions {
  initialize(transport: BridgeTransport, options?: InitializeOptions): void;
  /** Undoes the start-up effects and disconnects; the window is closing. */
  dispose(): void;
  setSymbol(symbol: string): void;
  setTimeframe(timeframe: Timeframe): void;
  setInstrument(symbol: string, timeframe: Timeframe): void;
  loadOlderBars(): void;
  requestSymbolCatalog(): void;
  sendCommand(command: FrontendToBridgeCommand): Promise<void>;
  requestTradeHistory(): void;
  stageOrder(order: StagedOrder): void;
  updateStagedOrder(partial: Partial<StagedOrder>): void;
  clearStagedOrder(): void;
  /**
   * A level of the staged order dragged on the chart. Kept at one price step or above:
   * 0 means "none", so a drag to zero must not remove the stop.
   */
  moveStagedLevel(level: "entry" | "sl" | "tp", price: number): void;
  refreshRiskRules(): void;
  setRiskRulesView(view: RiskRulesView): void;
  setDisciplineRulesView(view: DisciplineRulesView): void;
  syncOrderDraftFromDrawing(drawing: TradeDrawing): void;
  /** The event handler; the transport's listener calls it for each message. */
  applyMessage(message: BridgeToFrontendMessage): void;
  subscribeTicks(symbol: string, listener: (tick: TickMessage) => void): () => void;
  /** The symbol's last quote at most once per animation frame, for what draws it. */
  subscribeQuoteFrames(symbol: string, listener: (tick: TickMessage) => void): () => void;
  lastTick(symbol: string): TickMessage | undefined;
  initialStop(ticket: number): InitialStop | undefined;
  readonly cloudLive: CloudLiveBus;
}

export type TerminalState = TerminalData & TerminalActions;
export type TerminalStore = Mutate<StoreApi<TerminalState>, [["zustand/subscribeWithSelector", never]]>;

export function instrumentKey(symbol: string, timeframe: Timeframe): string {
  return `${symbol}:${timeframe}`;
}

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
export function bridgeLive(s: Pick<TerminalData, "connectionState" | "bridgeStatus">): boolean {
  return s.connectionState === "connected" && s.bridgeStatus.mt5Connected;
}

/**
 * Whether orders need a stop-loss. Rules that could not be read yet are unknown, not absent:
 * the screens then follow the Risk Guard's own defaults, as the program does.
 */
export function requiresStopLoss(s: Pick<TerminalData, "riskRules" | "readsRules">): boolean {
  if (s.riskRules !== null) return s.riskRules.rules.requireStopLoss;
  return s.readsRules && DEFAULT_RISK_RULES.requireStopLoss;
}

/** Rules this window reads but has not been able to: shown as unknown. */
export function riskRulesUnknown(s: Pick<TerminalData, "riskRules" | "readsRules">): boolean {
  return s.readsRules && s.riskRules === null;
}

function readRecentSymbols(): string[] {
  return readStoredList(RECENT_SYMBOLS_KEY).filter((s): s is string => typeof s === "string");
}

function initialData(): TerminalData {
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
    ...initialDrawingsData(),
    ...initialChartSettingsData(),
    ...initialToolData(),
  };
}

export function createTerminalStore(): TerminalStore {
  const cloudLive = new CloudLiveBus();
  const store = createStore<TerminalState>()(
    subscribeWithSelector((set, get) => {
      const ctx: SliceContext = {
        set: (partial) => set(partial),
        get,
        ticks: new Map(),
        tickListeners: new Map(),
        frameListeners: new Map(),
        frameDirty: new Set(),
        frameRequested: false,
        sent: new Map(),
        initialStops: new InitialStopMemory(),
        cloudLive,
        catalog: null,
        catalogTimer: null,
        historyTimer: null,
        detach: [],
        chart: true,
        listsCatalog: true,
        statusHeard: false,
      };

      const drawings = drawingsSlice(ctx);
      const chartSettings = chartSettingsSlice(ctx);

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
            // Only answers to this window's own history requests: the engine and the sync
            // service fetch shorter ranges that must not replace what the user asked for.
            if (!msg.requestId.startsWith(requestPrefix.history) || !ctx.sent.has(msg.requestId)) return;
            set({ tradeHistory: [...msg.items].sort((a, b) => b.closeTime - a.closeTime) });
            return;
          case "PENDING_ORDERS":
            set({ pendingOrders: msg.items });
            return;
          case "SYMBOL_INFO":
            set({ symbolInfos: { ...get().symbolInfos, [msg.symbol]: msg } });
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
            set({ calendarVersion: get().calendarVersion + 1 });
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
        ...accountSlice(ctx),
        ...drawings.actions,
        ...chartSettings.actions,
        ...toolSlice(ctx),
        applyMessage,

        initialize(transport, options = {}) {
          if (get().transport === transport) return;
          for (const undo of ctx.detach) undo();
          ctx.chart = options.chart ?? true;
          ctx.listsCatalog = ctx.chart && (options.catalog ?? true);
          const cloud = options.cloud ?? null;
          set({ cloud, readsRules: cloud !== null });
          ctx.detach = [
            transport.onConnectionState((connectionState) => set({ connectionState })),
            transport.subscribe((message) => get().applyMessage(message)),
            ctx.initialStops.followOtherWindows(),
            drawings.follow(),
            chartSettings.follow(),
          ];
          if (cloud !== null) {
            const timer = setInterval(() => get().refreshRiskRules(), RULES_REFRESH_MS);
            const onFocus = () => get().refreshRiskRules();
            if (typeof window !== "undefined") window.addEventListener("focus", onFocus);
            ctx.detach.push(() => {
              clearInterval(timer);
              if (typeof window !== "undefined") window.removeEventListener("focus", onFocus);
            });
          }
          set({ transport });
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
          set({ transport: null, connectionState: "disconnected" });
          if (transport) transport.disconnect().catch(() => undefined);
        },
      };
    }),
  );
  return store;
}
