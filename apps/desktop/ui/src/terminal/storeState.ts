// The terminal store's state: the core's data and actions, and the features' parts that the app
// adds. Types only (and the key of an instrument's bars), so that the store, its slices and the
// features' slices all read them without importing one another.

import type { Mutate, StoreApi } from "zustand/vanilla";
import type { CloudFacade } from "./cloudFacade";
import type { CloudLiveBus } from "./cloudLive";
import type { CloudStatus } from "./cloudRecords";
import type { InitialStop } from "./initialStops";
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
import type { DisciplineRulesView, RiskRulesView } from "./rulesRecords";
import type { BridgeTransport, ConnectionState } from "./transport";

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

export interface InitializeOptions {
  chart?: boolean;
  catalog?: boolean;
  /** Where this window reads and saves the account's rules and reaches the web service. */
  cloud?: CloudFacade;
  /**
   * Called with the signed-in e-mail whenever it changes (null: signed out), to bind what syncs
   * with the account (the chart's drawings and templates) to it.
   */
  onCloudAccount?: (email: string | null, cloud: CloudFacade) => void;
}

export interface CoreData {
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
  /** The last answer of the sign-in status; null until one came. */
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

export interface CoreActions {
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
  /** Reads the sign-in status; resolves once it is stored (or the read failed and nothing changed). */
  refreshCloudStatus(): Promise<void>;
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

export type CoreState = CoreData & CoreActions;

/**
 * What the features keep in the store. Empty here: each feature that has state adds its data and
 * actions by declaration merging (chart/store.ts), and the app creates the store with every
 * feature's part (app/store.ts), so the store's type names all of it without the core importing
 * a feature.
 */
// eslint-disable-next-line @typescript-eslint/no-empty-object-type
export interface FeatureData {}
// eslint-disable-next-line @typescript-eslint/no-empty-object-type
export interface FeatureActions {}

export interface TerminalData extends CoreData, FeatureData {}
export interface TerminalActions extends CoreActions, FeatureActions {}
export type TerminalState = TerminalData & TerminalActions;

export type WithSelector<S> = Mutate<StoreApi<S>, [["zustand/subscribeWithSelector", never]]>;
/** A window's store as the app creates it: the core with every feature's part. */
export type TerminalStore = WithSelector<TerminalState>;
/** The core alone: what reads only the core takes this, and either store can be given. */
export type CoreStore = WithSelector<CoreState>;

/** What a feature's slices see of the store: the core and the features' parts. */
export interface FeatureContext<S = FeatureData & FeatureActions> {
  set(partial: Partial<CoreData & S>): void;
  get(): CoreState & S;
}

/** A feature's part of the store, made once per store. */
export interface FeaturePart<S> {
  /** Its data, initial values read, and its actions. */
  state: S;
  /** Started when the window initializes and undone when it is disposed: the feature's own listeners. */
  follow?: () => () => void;
  /** What the feature clears when the chart's symbol changes, set in the same update as the symbol. */
  symbolReset?: Partial<S>;
}
export type StoreFeature<S> = (ctx: FeatureContext<S>) => FeaturePart<S>;
/** Every feature's part together, as the app assembles them. */
export type StoreFeatures = StoreFeature<FeatureData & FeatureActions>;

export function instrumentKey(symbol: string, timeframe: Timeframe): string {
  return `${symbol}:${timeframe}`;
}
