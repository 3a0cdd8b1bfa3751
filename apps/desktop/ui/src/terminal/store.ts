// The terminal store: one per window. It holds the trading state, applies each bridge
// message the transport delivers and sends every command of the window.

import { createStore, type Mutate, type StoreApi } from "zustand/vanilla";
import { subscribeWithSelector } from "zustand/middleware";
import { CloudLiveBus } from "./cloudLive";
import { errorText } from "./errors";
import { InitialStopMemory, type InitialStop } from "./initialStops";
import { OUTCOME_LIMIT, isTradeCommand, type CommandOutcome } from "./outcomes";
import {
  commandRequestId,
  isTimeframe,
  type AccountStateMessage,
  type BridgeStatusMessage,
  type BridgeToFrontendMessage,
  type ClosedDealItem,
  type ExecutionAckMessage,
  type FrontendToBridgeCommand,
  type OhlcvBar,
  type OrderAction,
  type OrderSide,
  type PendingOrderItem,
  type PositionItem,
  type RatesMessage,
  type SymbolInfoMessage,
  type SymbolListItem,
  type SymbolsMessage,
  type TickMessage,
  type Timeframe,
} from "./protocol";
import { requestPrefix, senderValues, timedRequestId } from "./requestIds";
import { readStoredList, writeStorage } from "./storage";
import { ticketContract } from "./ticket";
import { estimateBrokerOffset } from "./timeModel";
import { draggedLevel, positionsShrank } from "./tradingMath";
import type { BridgeTransport, ConnectionState } from "./transport";
import { versionAtLeast } from "./version";

export const RECENT_SYMBOLS_KEY = "varnello:recent-symbols";
export const RECENT_SYMBOLS_LIMIT = 8;
export const REQUEST_REGISTRY_LIMIT = 200;
export const HISTORY_DEBOUNCE_MS = 750;
export const CATALOG_TIMEOUT_MS = 15_000;
export const MAX_LOADED_BARS = 100_000;
export const MIN_VERSION_OLDER_BARS = "0.5.0";
export const MIN_VERSION_CATALOG = "0.3.0";

export const TRANSPORT_NOT_INITIALIZED = "Terminal transport is not initialized";
export const CATALOG_TIMEOUT_TEXT =
  "MT5 did not send the symbol list. Check the MT5 Experts tab for BridgeEA errors, then reopen this list to retry.";

export function catalogVersionText(version: string): string {
  return `MT5 is running BridgeEA ${version}, which can't list symbols. Recompile BridgeEA.mq5 (v${MIN_VERSION_CATALOG}+) in MetaEditor and re-attach it.`;
}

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

export const LONG_POSITION_DRAWING = "long_position";
export const SHORT_POSITION_DRAWING = "short_position";

/** The rules the trading screens follow: whether every order needs a stop-loss. */
export interface RiskRulesView {
  requireStopLoss: boolean;
}

/** The discipline rules the trading screens follow: whether a manual close needs a reason. */
export interface DisciplineRulesView {
  confirmManualClose: boolean;
}

/** The rules the native Risk Guard keeps when none were set: every trade needs a stop-loss. */
export const DEFAULT_RISK_RULES: RiskRulesView = { requireStopLoss: true };

/** Where a window reads the account's rules from; a read that fails is kept as the reason. */
export interface RulesSource {
  riskRules(): Promise<RiskRulesView | null>;
  disciplineRules(): Promise<DisciplineRulesView | null>;
}

export const RULES_REFRESH_MS = 60_000;
export const RULES_UNREADABLE_TEXT = "The program sent rules this window cannot read";

export interface InitializeOptions {
  chart?: boolean;
  catalog?: boolean;
  rules?: RulesSource;
}

export interface TerminalData {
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
  /** The rules last read; null until a read succeeds. */
  riskRules: RiskRulesView | null;
  disciplineRules: DisciplineRulesView | null;
  /** This window reads the account's rules (the desktop program serves them; the simulator has none). */
  readsRules: boolean;
  /** Why the last read of each failed; null after a read that worked. */
  riskRulesError: string | null;
  disciplineRulesError: string | null;
  /** Trade commands of this window with their acknowledgements, oldest first. */
  outcomes: CommandOutcome[];
}

export interface TerminalActions {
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
  syncOrderDraftFromDrawing(drawing: TradeDrawing): void;
  /** The event handler; the transport's listener calls it for each message. */
  applyMessage(message: BridgeToFrontendMessage): void;
  subscribeTicks(symbol: string, listener: (tick: TickMessage) => void): () => void;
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

function bridgeReady(status: BridgeStatusMessage): boolean {
  return status.mt5Connected && status.accountLogin !== null;
}

/** The reason nothing can be sent while the Expert Advisor is away; the bridge's own words. */
export const BRIDGE_OFFLINE_TEXT = "MT5 BridgeEA is not connected";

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
  if (s.riskRules !== null) return s.riskRules.requireStopLoss;
  return s.readsRules && DEFAULT_RISK_RULES.requireStopLoss;
}

/** Rules this window reads but has not been able to: shown as unknown. */
export function riskRulesUnknown(s: Pick<TerminalData, "riskRules" | "readsRules">): boolean {
  return s.readsRules && s.riskRules === null;
}

function readRecentSymbols(): string[] {
  return readStoredList(RECENT_SYMBOLS_KEY).filter((s): s is string => typeof s === "string");
}

/** Newest bars: a later batch replaces what is held, an overlapping one replaces the overlap. */
export function mergeNewestBars(loaded: readonly OhlcvBar[], batch: readonly OhlcvBar[]): OhlcvBar[] {
  const first = batch[0];
  if (first === undefined) return [...loaded];
  const last = loaded[loaded.length - 1];
  if (last === undefined || first.time > last.time) return [...batch];
  return [...loaded.filter((b) => b.time < first.time), ...batch];
}

/** Older bars: only those before the oldest held bar are put in front. */
export function mergeOlderBars(loaded: readonly OhlcvBar[], batch: readonly OhlcvBar[]): { bars: OhlcvBar[]; added: number } {
  const oldest = loaded[0];
  const older = oldest === undefined ? [...batch] : batch.filter((b) => b.time < oldest.time);
  return { bars: [...older, ...loaded], added: older.length };
}

function dedupeByName(items: readonly SymbolListItem[]): SymbolListItem[] {
  const seen = new Set<string>();
  const out: SymbolListItem[] = [];
  for (const item of items) {
    if (seen.has(item.name)) continue;
    seen.add(item.name);
    out.push(item);
  }
  return out;
}

function withMark(marks: Record<string, HistoryMark>, key: string, mark: HistoryMark | null): Record<string, HistoryMark> {
  const next = Object.fromEntries(Object.entries(marks).filter(([k]) => k !== key));
  if (mark !== null) next[key] = mark;
  return next;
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
    riskRules: null,
    disciplineRules: null,
    readsRules: false,
    riskRulesError: null,
    disciplineRulesError: null,
    outcomes: [],
  };
}

export function createTerminalStore(): TerminalStore {
  // Outside the observable state: none of these cause a re-render.
  const ticks = new Map<string, TickMessage>();
  const tickListeners = new Map<string, Set<(tick: TickMessage) => void>>();
  // The request-id registry, with each id's command so that its acknowledgement can be read.
  const sent = new Map<string, FrontendToBridgeCommand>();
  let catalog: { id: string; items: SymbolListItem[] } | null = null;
  let catalogTimer: ReturnType<typeof setTimeout> | null = null;
  let historyTimer: ReturnType<typeof setTimeout> | null = null;
  let detach: (() => void)[] = [];
  let chartFlag = true;
  let rulesSource: RulesSource | null = null;
  let catalogFlag = true;
  const initialStops = new InitialStopMemory();
  const cloudLive = new CloudLiveBus();

  const store = createStore<TerminalState>()(
    subscribeWithSelector((set, get) => {
      const remember = (id: string, command: FrontendToBridgeCommand) => {
        sent.delete(id);
        sent.set(id, command);
        if (sent.size > REQUEST_REGISTRY_LIMIT) {
          const oldest = sent.keys().next().value;
          if (oldest !== undefined) sent.delete(oldest);
        }
      };

      const acknowledge = (ack: ExecutionAckMessage) => {
        const command = sent.get(ack.requestId);
        if (command === undefined) return;
        if (!isTradeCommand(command)) {
          set({ lastAck: ack });
          return;
        }
        const outcome: CommandOutcome = { command, ack, offline: !bridgeReady(get().bridgeStatus) };
        set({ lastAck: ack, outcomes: [...get().outcomes, outcome].slice(-OUTCOME_LIMIT) });
      };

      /**
       * Failures of the connection say nothing once it is back: those that came while the
       * Expert Advisor was away, and the bridge's "not connected" that beat its status here.
       */
      const forgetConnectionFailures = () => {
        const { outcomes, lastAck } = get();
        const gone = outcomes.filter((o) => !o.ack.success && (o.offline || o.ack.errorMessage === BRIDGE_OFFLINE_TEXT));
        if (gone.length === 0) return;
        set({
          outcomes: outcomes.filter((o) => !gone.includes(o)),
          lastAck: gone.some((o) => o.ack === lastAck) ? null : lastAck,
        });
      };

      /** Data requests: the id is ours, but a failure is the caller's to handle, not a trade acknowledgement. */
      const sendData = (command: FrontendToBridgeCommand): Promise<void> => {
        const transport = get().transport;
        if (!transport) return Promise.reject(new Error(TRANSPORT_NOT_INITIALIZED));
        const id = commandRequestId(command);
        if (id !== undefined) remember(id, command);
        return transport.send(command);
      };

      const ignore = (p: Promise<void>) => {
        p.catch(() => undefined);
      };

      const subscribeAndLoad = () => {
        const { activeSymbol: symbol, timeframe } = get();
        ignore(sendData({ type: "SUBSCRIBE_SYMBOL", symbol }));
        ignore(
          sendData({
            type: "GET_RATES",
            requestId: timedRequestId("rates"),
            symbol,
            timeframe,
            count: senderValues.ratesCount,
          }),
        );
      };

      const scheduleTradeHistory = () => {
        if (historyTimer !== null) clearTimeout(historyTimer);
        historyTimer = setTimeout(() => {
          historyTimer = null;
          get().requestTradeHistory();
        }, HISTORY_DEBOUNCE_MS);
      };

      const observeStops = (positions: readonly PositionItem[]) => {
        initialStops.observe(get().account?.login ?? null, positions);
      };

      const setMark = (key: string, mark: HistoryMark | null) => {
        set({ historyByKey: withMark(get().historyByKey, key, mark) });
      };

      const applyRates = (msg: RatesMessage) => {
        if (msg.requestId.startsWith(requestPrefix.bgRates)) return;
        const state = get();
        const key = instrumentKey(msg.symbol, msg.timeframe);
        const loaded = state.barsByKey[key];
        if (loaded === undefined && key !== instrumentKey(state.activeSymbol, state.timeframe)) return;
        const held = loaded ?? [];
        let marks = state.historyByKey;
        let bars: OhlcvBar[];
        if (msg.before === undefined) {
          bars = mergeNewestBars(held, msg.bars);
          if (marks[key] === "end") marks = withMark(marks, key, null);
        } else {
          const merged = mergeOlderBars(held, msg.bars);
          bars = merged.bars;
          marks = withMark(marks, key, merged.added === 0 ? "end" : null);
        }
        set({ barsByKey: { ...state.barsByKey, [key]: bars }, historyByKey: marks });
      };

      const applySymbols = (msg: SymbolsMessage) => {
        if (catalog === null || msg.requestId !== catalog.id) return;
        catalog.items.push(...msg.items);
        if (!msg.done) return;
        const items = dedupeByName(catalog.items);
        catalog = null;
        if (catalogTimer !== null) clearTimeout(catalogTimer);
        catalogTimer = null;
        set({ symbolCatalog: items, symbolCatalogLoading: false, symbolCatalogAt: Date.now() });
      };

      let statusHeard = false;
      const applyAccount = (msg: AccountStateMessage) => {
        const previousLogin = get().account?.login;
        const estimate = estimateBrokerOffset(msg.serverTime, Date.now() / 1000);
        if (estimate !== null && estimate !== get().brokerOffsetSec) {
          set({ account: msg, brokerOffsetSec: estimate });
        } else {
          set({ account: msg });
        }
        if (previousLogin !== msg.login) observeStops(get().positions);
        // The bridge announces its status only when the connection changes, so a window
        // opened later never hears it; heartbeats flowing prove an Expert Advisor is
        // connected on this account, until the bridge itself says otherwise.
        if (!statusHeard && !bridgeReady(get().bridgeStatus)) {
          adoptBridgeStatus({ type: "BRIDGE_STATUS", mt5Connected: true, eaVersion: null, accountLogin: msg.login });
        }
      };

      const applyBridgeStatus = (msg: BridgeStatusMessage) => {
        statusHeard = true;
        adoptBridgeStatus(msg);
      };

      const adoptBridgeStatus = (msg: BridgeStatusMessage) => {
        const previous = get().bridgeStatus;
        set({ bridgeStatus: msg });
        if (!bridgeReady(msg)) return;
        if (!bridgeReady(previous)) forgetConnectionFailures();
        // A hand-over to a terminal logged into another account is a new start as well:
        // the history and catalogue held belong to the old account.
        if (bridgeReady(previous) && previous.accountLogin === msg.accountLogin) return;
        if (chartFlag) subscribeAndLoad();
        if (catalogFlag) get().requestSymbolCatalog();
        scheduleTradeHistory();
      };

      const applyMessage = (msg: BridgeToFrontendMessage) => {
        switch (msg.type) {
          case "TICK": {
            ticks.set(msg.symbol, msg);
            const listeners = tickListeners.get(msg.symbol);
            if (listeners) {
              for (const listener of listeners) {
                try {
                  listener(msg);
                } catch (e) {
                  console.error("tick listener failed", e);
                }
              }
            }
            return;
          }
          case "ACCOUNT_STATE":
            applyAccount(msg);
            return;
          case "POSITIONS":
            if (positionsShrank(get().positions, msg.items)) scheduleTradeHistory();
            set({ positions: msg.items });
            observeStops(msg.items);
            return;
          case "HISTORY":
            // Only answers to this window's own history requests: the engine and the sync
            // service fetch shorter ranges that must not replace what the user asked for.
            if (!msg.requestId.startsWith(requestPrefix.history) || !sent.has(msg.requestId)) return;
            set({ tradeHistory: [...msg.items].sort((a, b) => b.closeTime - a.closeTime) });
            return;
          case "PENDING_ORDERS":
            set({ pendingOrders: msg.items });
            return;
          case "SYMBOL_INFO":
            set({ symbolInfos: { ...get().symbolInfos, [msg.symbol]: msg } });
            return;
          case "RATES":
            applyRates(msg);
            return;
          case "EXECUTION_ACK":
            acknowledge(msg);
            return;
          case "SYMBOLS":
            applySymbols(msg);
            return;
          case "CALENDAR_UPDATED":
            set({ calendarVersion: get().calendarVersion + 1 });
            return;
          case "CLOUD_LIVE":
            cloudLive.publish(msg.mentorId === undefined ? { event: msg.event } : { event: msg.event, mentorId: msg.mentorId });
            return;
          case "BRIDGE_STATUS":
            applyBridgeStatus(msg);
            return;
          case "ALERTS":
          case "ALERT_FIRED":
            // The alerts model listens to the transport itself.
            return;
        }
      };

      const clearSelectionState = () => {
        set({ stagedOrder: null });
      };

      return {
        ...initialData(),
        cloudLive,

        initialize(transport, options = {}) {
          if (get().transport === transport) return;
          for (const undo of detach) undo();
          chartFlag = options.chart ?? true;
          catalogFlag = chartFlag && (options.catalog ?? true);
          rulesSource = options.rules ?? null;
          set({ readsRules: rulesSource !== null });
          detach = [
            transport.onConnectionState((connectionState) => set({ connectionState })),
            transport.subscribe((message) => get().applyMessage(message)),
            initialStops.followOtherWindows(),
          ];
          if (rulesSource !== null) {
            const timer = setInterval(() => get().refreshRiskRules(), RULES_REFRESH_MS);
            const onFocus = () => get().refreshRiskRules();
            if (typeof window !== "undefined") window.addEventListener("focus", onFocus);
            detach.push(() => {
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
              if (!chartFlag) {
                get().requestTradeHistory();
                return;
              }
              subscribeAndLoad();
              if (catalogFlag) get().requestSymbolCatalog();
            },
            (e: unknown) => console.warn(`Bridge transport failed to connect: ${errorText(e)}`),
          );
        },

        dispose() {
          for (const undo of detach) undo();
          detach = [];
          if (historyTimer !== null) clearTimeout(historyTimer);
          if (catalogTimer !== null) clearTimeout(catalogTimer);
          historyTimer = null;
          catalogTimer = null;
          catalog = null;
          const transport = get().transport;
          set({ transport: null, connectionState: "disconnected" });
          if (transport) transport.disconnect().catch(() => undefined);
        },

        setSymbol(symbol) {
          const recentSymbols = [symbol, ...get().recentSymbols.filter((s) => s !== symbol)].slice(0, RECENT_SYMBOLS_LIMIT);
          writeStorage(RECENT_SYMBOLS_KEY, JSON.stringify(recentSymbols));
          set({ recentSymbols, activeSymbol: symbol });
          clearSelectionState();
          subscribeAndLoad();
        },

        setTimeframe(timeframe) {
          if (!isTimeframe(timeframe)) return;
          set({ timeframe });
          subscribeAndLoad();
        },

        setInstrument(symbol, timeframe) {
          const state = get();
          if (state.activeSymbol === symbol && state.timeframe === timeframe) return;
          if (state.activeSymbol !== symbol) clearSelectionState();
          set({ activeSymbol: symbol, timeframe });
          subscribeAndLoad();
        },

        loadOlderBars() {
          const state = get();
          if (!state.transport) return;
          const key = instrumentKey(state.activeSymbol, state.timeframe);
          const bars = state.barsByKey[key];
          const oldest = bars?.[0];
          if (bars === undefined || oldest === undefined || state.historyByKey[key] !== undefined) return;
          const version = state.bridgeStatus.eaVersion;
          if (bars.length >= MAX_LOADED_BARS || (version !== null && !versionAtLeast(version, MIN_VERSION_OLDER_BARS))) {
            setMark(key, "end");
            return;
          }
          setMark(key, "loading");
          sendData({
            type: "GET_RATES",
            requestId: timedRequestId("ratesOlder"),
            symbol: state.activeSymbol,
            timeframe: state.timeframe,
            count: senderValues.ratesOlderCount,
            before: oldest.time,
          }).catch(() => {
            if (get().historyByKey[key] === "loading") setMark(key, null);
          });
        },

        requestSymbolCatalog() {
          const state = get();
          if (!state.transport) return;
          const { mt5Connected, eaVersion } = state.bridgeStatus;
          if (mt5Connected && eaVersion !== null && !versionAtLeast(eaVersion, MIN_VERSION_CATALOG)) {
            set({ symbolCatalogError: catalogVersionText(eaVersion), symbolCatalogLoading: false });
            return;
          }
          const id = timedRequestId("symbols");
          catalog = { id, items: [] };
          set({ symbolCatalogLoading: true, symbolCatalogError: null });
          if (catalogTimer !== null) clearTimeout(catalogTimer);
          catalogTimer = setTimeout(() => {
            catalogTimer = null;
            if (catalog?.id !== id) return;
            catalog = null;
            set({ symbolCatalogLoading: false, symbolCatalogError: CATALOG_TIMEOUT_TEXT });
          }, CATALOG_TIMEOUT_MS);
          sendData({ type: "GET_SYMBOLS", requestId: id }).catch(() => {
            if (catalog?.id !== id) return;
            catalog = null;
            if (catalogTimer !== null) clearTimeout(catalogTimer);
            catalogTimer = null;
            set({ symbolCatalogLoading: false });
          });
        },

        async sendCommand(command) {
          const transport = get().transport;
          if (!transport) throw new Error(TRANSPORT_NOT_INITIALIZED);
          const requestId = commandRequestId(command);
          if (requestId !== undefined) remember(requestId, command);
          try {
            await transport.send(command);
          } catch (e) {
            if (requestId === undefined) throw e;
            acknowledge({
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

        requestTradeHistory() {
          if (!get().transport) return;
          ignore(
            sendData({
              type: "GET_HISTORY",
              requestId: timedRequestId("history"),
              fromTimestamp: Math.floor(Date.now() / 1000) - senderValues.uiHistoryLookbackSecs,
              toTimestamp: 0,
            }),
          );
        },

        stageOrder(order) {
          set({ stagedOrder: order });
        },

        updateStagedOrder(partial) {
          const staged = get().stagedOrder;
          if (staged) set({ stagedOrder: { ...staged, ...partial } });
        },

        clearStagedOrder() {
          set({ stagedOrder: null });
        },

        moveStagedLevel(level, price) {
          const state = get();
          const staged = state.stagedOrder;
          if (!staged) return;
          const info = state.symbolInfos[staged.symbol];
          const { digits, step } = ticketContract(staged.symbol, info);
          set({ stagedOrder: { ...staged, [level]: draggedLevel(price, step, digits) } });
        },

        refreshRiskRules() {
          const source = rulesSource;
          if (source === null) return;
          // A failed read keeps the rules read before, if any, and says why it failed;
          // without any, the rules stay unknown and the screens follow the defaults.
          source.riskRules().then(
            (riskRules) => set(riskRules !== null ? { riskRules, riskRulesError: null } : { riskRulesError: RULES_UNREADABLE_TEXT }),
            (e: unknown) => set({ riskRulesError: errorText(e) }),
          );
          source.disciplineRules().then(
            (disciplineRules) =>
              set(disciplineRules !== null ? { disciplineRules, disciplineRulesError: null } : { disciplineRulesError: RULES_UNREADABLE_TEXT }),
            (e: unknown) => set({ disciplineRulesError: errorText(e) }),
          );
        },

        syncOrderDraftFromDrawing(drawing) {
          const state = get();
          const draft = orderDraftFromDrawing(
            drawing,
            state.activeSymbol,
            ticks.get(state.activeSymbol),
            state.symbolInfos[state.activeSymbol]?.point,
          );
          if (draft) set({ orderDraft: draft });
        },

        applyMessage,

        subscribeTicks(symbol, listener) {
          let listeners = tickListeners.get(symbol);
          if (!listeners) {
            listeners = new Set();
            tickListeners.set(symbol, listeners);
          }
          // Each subscription is its own entry, even for the same function.
          const entry = (tick: TickMessage) => listener(tick);
          listeners.add(entry);
          const cached = ticks.get(symbol);
          if (cached) entry(cached);
          return () => {
            const set = tickListeners.get(symbol);
            set?.delete(entry);
            if (set?.size === 0) tickListeners.delete(symbol);
          };
        },

        lastTick(symbol) {
          return ticks.get(symbol);
        },

        initialStop(ticket) {
          return initialStops.get(get().account?.login ?? null, ticket);
        },
      };
    }),
  );
  return store;
}

/** An order proposed from a long- or short-position drawing that has its target and stop. */
export function orderDraftFromDrawing(
  drawing: TradeDrawing,
  symbol: string,
  tick: TickMessage | undefined,
  point: number | undefined,
  nowMs: number = Date.now(),
): OrderDraft | null {
  const side: OrderSide | null =
    drawing.kind === LONG_POSITION_DRAWING ? "BUY" : drawing.kind === SHORT_POSITION_DRAWING ? "SELL" : null;
  const { entryPrice, targetPrice, stopPrice } = drawing;
  if (side === null || entryPrice === undefined || targetPrice === undefined || stopPrice === undefined) return null;
  let action: OrderAction = "MARKET";
  if (tick) {
    const market = side === "BUY" ? tick.ask : tick.bid;
    const pointSize = point !== undefined && point > 0 ? point : 0.01;
    if (Math.abs(entryPrice - market) > 5 * pointSize) {
      const better = side === "BUY" ? entryPrice < market : entryPrice > market;
      action = better ? "LIMIT" : "STOP";
    }
  }
  return {
    symbol,
    action,
    side,
    entryPrice,
    sl: stopPrice,
    tp: targetPrice,
    sourceDrawingId: drawing.id,
    nonce: nowMs + Math.random(),
  };
}
