// The bridge's records, commands and the messages pushed to the interface, with
// strict readers: a payload with a wrong kind or a missing required key is refused
// whole, so no half-read message reaches the store.

import timeframeTable from "../../../../../libs/mt5-bridge-core/timeframes.json";

export const ORDER_SIDES = ["BUY", "SELL"] as const;
export const ORDER_ACTIONS = ["MARKET", "LIMIT", "STOP"] as const;
export const TRADE_MODES = ["FULL", "LONG_ONLY", "SHORT_ONLY", "CLOSE_ONLY", "DISABLED"] as const;
export const ALERT_KINDS = ["PRICE", "EMA", "RSI"] as const;
export const ALERT_CONDITIONS = ["CROSS_UP", "CROSS_DOWN", "CROSS"] as const;
export const ALERT_REPEATS = ["ONCE", "EVERY"] as const;

export type OrderSide = (typeof ORDER_SIDES)[number];
export type OrderAction = (typeof ORDER_ACTIONS)[number];
export type SymbolTradeMode = (typeof TRADE_MODES)[number];
export type AlertKind = (typeof ALERT_KINDS)[number];
export type AlertCondition = (typeof ALERT_CONDITIONS)[number];
export type AlertRepeat = (typeof ALERT_REPEATS)[number];

/** A chart timeframe, from the table shared with the native side. */
export type Timeframe = keyof typeof timeframeTable.seconds;
/** Nominal bar lengths in seconds. */
export const TIMEFRAME_SECONDS: Readonly<Record<Timeframe, number>> = timeframeTable.seconds;
/** Shortest first, as the native side orders them. */
export const TIMEFRAMES: readonly Timeframe[] = (Object.keys(TIMEFRAME_SECONDS) as Timeframe[]).sort(
  (a, b) => TIMEFRAME_SECONDS[a] - TIMEFRAME_SECONDS[b],
);

export function isTimeframe(value: unknown): value is Timeframe {
  return typeof value === "string" && (TIMEFRAMES as readonly string[]).includes(value);
}

// ---- records ---------------------------------------------------------------

export interface PositionItem {
  ticket: number;
  symbol: string;
  side: OrderSide;
  volume: number;
  openPrice: number;
  sl: number;
  tp: number;
  profit: number;
  swap: number;
  openTime: number;
}

export interface PendingOrderItem {
  ticket: number;
  symbol: string;
  action: OrderAction;
  side: OrderSide;
  volume: number;
  price: number;
  sl: number;
  tp: number;
  setupTime: number;
}

export interface ClosedDealItem {
  dealTicket: number;
  positionId: number;
  symbol: string;
  side: OrderSide;
  volume: number;
  openPrice: number;
  closePrice: number;
  sl: number;
  initialSl: number;
  tp: number;
  commission: number;
  swap: number;
  netProfit: number;
  balanceAfter: number;
  openTime: number;
  closeTime: number;
}

export interface OhlcvBar {
  time: number;
  open: number;
  high: number;
  low: number;
  close: number;
  volume: number;
}

export interface SymbolListItem {
  name: string;
  description: string;
  path: string;
  visible: boolean;
  tradeMode: SymbolTradeMode;
  sessionOpen: boolean;
}

export interface PriceAlert {
  id: string;
  symbol: string;
  kind: AlertKind;
  condition: AlertCondition;
  level: number;
  timeframe: Timeframe;
  length: number;
  source: string;
  repeat: AlertRepeat;
  onBarClose: boolean;
  message: string;
  active: boolean;
  notifyTelegram: boolean;
  createdAt: number;
  firedAt: number;
  fireCount: number;
}

export interface AlertFiredEvent {
  eventId: string;
  accountLogin: number;
  id: string;
  symbol: string;
  kind: AlertKind;
  condition: AlertCondition;
  direction: string;
  level: number;
  price: number;
  value: number;
  timeframe: Timeframe;
  length: number;
  message: string;
  notifyTelegram: boolean;
  repeat: AlertRepeat;
  time: number;
}

export interface RiskStatus {
  dailyLossUsed: number;
  dailyLossLimit: number;
  maxLossUsed: number;
  maxLossLimit: number;
  isLocked: boolean;
  permanentLock: boolean;
  lockReason: string | null;
  pausedUntil?: number;
  lossStreak: number;
  // What the trader must know about the Risk Guard itself (a broker clock it does not trust, a
  // state it cannot save).
  notice?: string;
}

// ---- messages to the interface ----------------------------------------------

export interface TickMessage {
  type: "TICK";
  symbol: string;
  bid: number;
  ask: number;
  spread: number;
  ts: number;
}
export interface AccountStateMessage {
  type: "ACCOUNT_STATE";
  login: number;
  serverTime: number;
  balance: number;
  equity: number;
  margin: number;
  freeMargin: number;
  risk: RiskStatus;
}
export interface PositionsMessage {
  type: "POSITIONS";
  items: PositionItem[];
}
export interface PendingOrdersMessage {
  type: "PENDING_ORDERS";
  items: PendingOrderItem[];
}
export interface SymbolInfoMessage {
  type: "SYMBOL_INFO";
  symbol: string;
  digits: number;
  point: number;
  tickSize: number;
  tickValue: number;
  contractSize: number;
  volumeMin: number;
  volumeMax: number;
  volumeStep: number;
  tradeMode: SymbolTradeMode;
  sessionOpen: boolean;
}
export interface RatesMessage {
  type: "RATES";
  requestId: string;
  symbol: string;
  timeframe: Timeframe;
  bars: OhlcvBar[];
  before?: number;
}
export interface HistoryMessage {
  type: "HISTORY";
  requestId: string;
  items: ClosedDealItem[];
}
export interface SymbolsMessage {
  type: "SYMBOLS";
  requestId: string;
  items: SymbolListItem[];
  done: boolean;
}
export interface ExecutionAckMessage {
  type: "EXECUTION_ACK";
  requestId: string;
  success: boolean;
  retcode: number;
  orderTicket: number | null;
  dealTicket: number | null;
  errorMessage: string | null;
}
export interface BridgeStatusMessage {
  type: "BRIDGE_STATUS";
  mt5Connected: boolean;
  eaVersion: string | null;
  accountLogin: number | null;
}
export interface CalendarUpdatedMessage {
  type: "CALENDAR_UPDATED";
}
export interface CloudLiveMessage {
  type: "CLOUD_LIVE";
  event: string;
  mentorId?: string;
}
export interface AlertsMessage {
  type: "ALERTS";
  accountLogin: number;
  items: PriceAlert[];
  error?: string;
}
export interface AlertFiredMessage extends AlertFiredEvent {
  type: "ALERT_FIRED";
}

export type BridgeToFrontendMessage =
  | TickMessage
  | AccountStateMessage
  | PositionsMessage
  | PendingOrdersMessage
  | SymbolInfoMessage
  | RatesMessage
  | HistoryMessage
  | SymbolsMessage
  | ExecutionAckMessage
  | BridgeStatusMessage
  | CalendarUpdatedMessage
  | CloudLiveMessage
  | AlertsMessage
  | AlertFiredMessage;

export type BridgeMessageType = BridgeToFrontendMessage["type"];

// ---- commands to the bridge ------------------------------------------------

export interface SubscribeSymbolCommand {
  type: "SUBSCRIBE_SYMBOL";
  symbol: string;
}
export interface GetRatesCommand {
  type: "GET_RATES";
  requestId: string;
  symbol: string;
  timeframe: Timeframe;
  count: number;
  before?: number;
}
export interface OrderSendCommand {
  type: "ORDER_SEND";
  requestId: string;
  symbol: string;
  action: OrderAction;
  side: OrderSide;
  volume: number;
  price: number;
  sl: number;
  tp: number;
  comment: string | null;
}
export interface ModifyPositionCommand {
  type: "MODIFY_POSITION";
  requestId: string;
  ticket: number;
  sl: number;
  tp: number;
}
export interface ClosePositionCommand {
  type: "CLOSE_POSITION";
  requestId: string;
  ticket: number;
  volume: number;
  reason?: string;
}
export interface CloseAllCommand {
  type: "CLOSE_ALL";
  requestId: string;
  reason?: string;
}
export interface ModifyOrderCommand {
  type: "MODIFY_ORDER";
  requestId: string;
  ticket: number;
  price: number;
  sl: number;
  tp: number;
}
export interface CancelOrderCommand {
  type: "CANCEL_ORDER";
  requestId: string;
  ticket: number;
}
export interface GetHistoryCommand {
  type: "GET_HISTORY";
  requestId: string;
  fromTimestamp: number;
  toTimestamp: number;
}
export interface GetSymbolsCommand {
  type: "GET_SYMBOLS";
  requestId: string;
}
export interface SetAlertCommand extends PriceAlert {
  type: "SET_ALERT";
}
export interface DeleteAlertCommand {
  type: "DELETE_ALERT";
  id: string;
}
export interface GetAlertsCommand {
  type: "GET_ALERTS";
}

export type FrontendToBridgeCommand =
  | SubscribeSymbolCommand
  | GetRatesCommand
  | OrderSendCommand
  | ModifyPositionCommand
  | ClosePositionCommand
  | CloseAllCommand
  | ModifyOrderCommand
  | CancelOrderCommand
  | GetHistoryCommand
  | GetSymbolsCommand
  | SetAlertCommand
  | DeleteAlertCommand
  | GetAlertsCommand;

/** The request id of a command, for the kinds that carry one. */
export function commandRequestId(command: FrontendToBridgeCommand): string | undefined {
  return "requestId" in command ? command.requestId : undefined;
}

// ---- strict reading ----------------------------------------------------------

export class MessageReadError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "MessageReadError";
  }
}

function kindOf(value: unknown): string {
  if (value === null) return "null";
  if (value === undefined) return "nothing";
  if (Array.isArray(value)) return "a list";
  if (typeof value === "number") {
    if (Number.isSafeInteger(value)) return "an integer";
    return Number.isInteger(value) ? "an integer outside the exact range" : "a floating-point number";
  }
  return typeof value === "object" ? "an object" : `a ${typeof value}`;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** Reads the fields of one JSON object, naming the record in every error. */
class Fields {
  constructor(
    private readonly obj: Record<string, unknown>,
    private readonly what: string,
  ) {}

  /** A key holding undefined (only possible in an object handed over unparsed) counts as missing. */
  private has(key: string): boolean {
    return Object.prototype.hasOwnProperty.call(this.obj, key) && this.obj[key] !== undefined;
  }

  private fail(key: string, expected: string): never {
    throw new MessageReadError(`${this.what}.${key}: expected ${expected}, got ${kindOf(this.obj[key])}`);
  }

  private required(key: string): unknown {
    if (!this.has(key)) throw new MessageReadError(`${this.what}: missing field \`${key}\``);
    return this.obj[key];
  }

  str(key: string): string {
    const v = this.required(key);
    if (typeof v !== "string") this.fail(key, "a string");
    return v;
  }

  int(key: string): number {
    const v = this.required(key);
    // Past 2^53 a number no longer holds every integer, so a ticket could silently become its neighbour.
    if (typeof v !== "number" || !Number.isSafeInteger(v)) {
      this.fail(key, Number.isInteger(v) ? "an integer within ±(2^53 − 1)" : "an integer");
    }
    return v;
  }

  /** The bridge writes a non-finite double as null; it is read back as NaN, never as a number it is not. */
  dbl(key: string): number {
    const v = this.required(key);
    if (v === null) return Number.NaN;
    if (typeof v !== "number") this.fail(key, "a number");
    return v;
  }

  bool(key: string): boolean {
    const v = this.required(key);
    if (typeof v !== "boolean") this.fail(key, "a boolean");
    return v;
  }

  oneOf<T extends string>(key: string, names: readonly T[]): T {
    const v = this.required(key);
    if (typeof v !== "string") this.fail(key, `one of ${names.join(", ")}`);
    if (!(names as readonly string[]).includes(v)) {
      throw new MessageReadError(`${this.what}.${key}: unknown variant \`${v}\`, expected one of ${names.join(", ")}`);
    }
    return v as T;
  }

  /** A key the bridge writes as null when absent. */
  nullableStr(key: string): string | null {
    const v = this.required(key);
    return v === null ? null : this.str(key);
  }

  nullableInt(key: string): number | null {
    const v = this.required(key);
    return v === null ? null : this.int(key);
  }

  /** A key the bridge leaves out when absent; null is taken as absent too. */
  omittedStr(key: string): string | undefined {
    return !this.has(key) || this.obj[key] === null ? undefined : this.str(key);
  }

  omittedInt(key: string): number | undefined {
    return !this.has(key) || this.obj[key] === null ? undefined : this.int(key);
  }

  /** A field with a default applies the default only to a missing key, never to null. */
  strOr(key: string, fallback: string): string {
    return this.has(key) ? this.str(key) : fallback;
  }
  intOr(key: string, fallback: number): number {
    return this.has(key) ? this.int(key) : fallback;
  }
  dblOr(key: string, fallback: number): number {
    if (!this.has(key)) return fallback;
    const v = this.obj[key];
    if (typeof v !== "number") this.fail(key, "a number");
    return v;
  }
  boolOr(key: string, fallback: boolean): boolean {
    return this.has(key) ? this.bool(key) : fallback;
  }
  oneOfOr<T extends string>(key: string, names: readonly T[], fallback: T): T {
    return this.has(key) ? this.oneOf(key, names) : fallback;
  }

  list<T>(key: string, read: (value: unknown, what: string) => T): T[] {
    const v = this.required(key);
    if (!Array.isArray(v)) this.fail(key, "a list");
    return v.map((item, i) => read(item, `${this.what}.${key}[${i}]`));
  }

  record<T>(key: string, read: (value: unknown, what: string) => T): T {
    return read(this.required(key), `${this.what}.${key}`);
  }
}

function fieldsOf(value: unknown, what: string): Fields {
  if (!isObject(value)) throw new MessageReadError(`${what}: expected an object, got ${kindOf(value)}`);
  return new Fields(value, what);
}

export function readPosition(value: unknown, what = "PositionItem"): PositionItem {
  const f = fieldsOf(value, what);
  return {
    ticket: f.int("ticket"),
    symbol: f.str("symbol"),
    side: f.oneOf("side", ORDER_SIDES),
    volume: f.dbl("volume"),
    openPrice: f.dbl("openPrice"),
    sl: f.dbl("sl"),
    tp: f.dbl("tp"),
    profit: f.dbl("profit"),
    swap: f.dbl("swap"),
    openTime: f.int("openTime"),
  };
}

export function readPendingOrder(value: unknown, what = "PendingOrderItem"): PendingOrderItem {
  const f = fieldsOf(value, what);
  return {
    ticket: f.int("ticket"),
    symbol: f.str("symbol"),
    action: f.oneOf("action", ORDER_ACTIONS),
    side: f.oneOf("side", ORDER_SIDES),
    volume: f.dbl("volume"),
    price: f.dbl("price"),
    sl: f.dbl("sl"),
    tp: f.dbl("tp"),
    setupTime: f.int("setupTime"),
  };
}

export function readClosedDeal(value: unknown, what = "ClosedDealItem"): ClosedDealItem {
  const f = fieldsOf(value, what);
  return {
    dealTicket: f.int("dealTicket"),
    positionId: f.int("positionId"),
    symbol: f.str("symbol"),
    side: f.oneOf("side", ORDER_SIDES),
    volume: f.dbl("volume"),
    openPrice: f.dbl("openPrice"),
    closePrice: f.dbl("closePrice"),
    sl: f.dbl("sl"),
    initialSl: f.dblOr("initialSl", 0),
    tp: f.dbl("tp"),
    commission: f.dbl("commission"),
    swap: f.dbl("swap"),
    netProfit: f.dbl("netProfit"),
    balanceAfter: f.dblOr("balanceAfter", 0),
    openTime: f.int("openTime"),
    closeTime: f.int("closeTime"),
  };
}

export function readBar(value: unknown, what = "OhlcvBar"): OhlcvBar {
  const f = fieldsOf(value, what);
  return {
    time: f.int("time"),
    open: f.dbl("open"),
    high: f.dbl("high"),
    low: f.dbl("low"),
    close: f.dbl("close"),
    volume: f.int("volume"),
  };
}

export function readSymbolListItem(value: unknown, what = "SymbolListItem"): SymbolListItem {
  const f = fieldsOf(value, what);
  return {
    name: f.str("name"),
    description: f.strOr("description", ""),
    path: f.strOr("path", ""),
    visible: f.boolOr("visible", false),
    tradeMode: f.oneOfOr("tradeMode", TRADE_MODES, "FULL"),
    sessionOpen: f.boolOr("sessionOpen", true),
  };
}

function readAlertFields(f: Fields): PriceAlert {
  return {
    id: f.str("id"),
    symbol: f.str("symbol"),
    kind: f.oneOf("kind", ALERT_KINDS),
    condition: f.oneOf("condition", ALERT_CONDITIONS),
    level: f.dblOr("level", 0),
    timeframe: f.oneOfOr("timeframe", TIMEFRAMES, "M15"),
    length: f.intOr("length", 14),
    source: f.strOr("source", "close"),
    repeat: f.oneOfOr("repeat", ALERT_REPEATS, "ONCE"),
    onBarClose: f.boolOr("onBarClose", false),
    message: f.strOr("message", ""),
    active: f.boolOr("active", true),
    notifyTelegram: f.boolOr("notifyTelegram", false),
    createdAt: f.intOr("createdAt", 0),
    firedAt: f.intOr("firedAt", 0),
    fireCount: f.intOr("fireCount", 0),
  };
}

export function readPriceAlert(value: unknown, what = "PriceAlert"): PriceAlert {
  return readAlertFields(fieldsOf(value, what));
}

function readAlertFiredFields(f: Fields): AlertFiredEvent {
  return {
    eventId: f.str("eventId"),
    accountLogin: f.int("accountLogin"),
    id: f.str("id"),
    symbol: f.str("symbol"),
    kind: f.oneOf("kind", ALERT_KINDS),
    condition: f.oneOf("condition", ALERT_CONDITIONS),
    direction: f.str("direction"),
    level: f.dbl("level"),
    price: f.dbl("price"),
    value: f.dbl("value"),
    timeframe: f.oneOf("timeframe", TIMEFRAMES),
    length: f.int("length"),
    message: f.str("message"),
    notifyTelegram: f.bool("notifyTelegram"),
    repeat: f.oneOf("repeat", ALERT_REPEATS),
    time: f.int("time"),
  };
}

function readRiskStatus(value: unknown, what: string): RiskStatus {
  const f = fieldsOf(value, what);
  const risk: RiskStatus = {
    dailyLossUsed: f.dbl("dailyLossUsed"),
    dailyLossLimit: f.dbl("dailyLossLimit"),
    maxLossUsed: f.dbl("maxLossUsed"),
    maxLossLimit: f.dbl("maxLossLimit"),
    isLocked: f.bool("isLocked"),
    permanentLock: f.bool("permanentLock"),
    lockReason: f.nullableStr("lockReason"),
    lossStreak: f.int("lossStreak"),
  };
  const pausedUntil = f.omittedInt("pausedUntil");
  if (pausedUntil !== undefined) risk.pausedUntil = pausedUntil;
  const notice = f.omittedStr("notice");
  if (notice !== undefined) risk.notice = notice;
  return risk;
}

function readMessageFields(f: Fields, type: BridgeMessageType): BridgeToFrontendMessage {
  switch (type) {
    case "TICK":
      return { type, symbol: f.str("symbol"), bid: f.dbl("bid"), ask: f.dbl("ask"), spread: f.int("spread"), ts: f.int("ts") };
    case "ACCOUNT_STATE":
      return {
        type,
        login: f.int("login"),
        serverTime: f.int("serverTime"),
        balance: f.dbl("balance"),
        equity: f.dbl("equity"),
        margin: f.dbl("margin"),
        freeMargin: f.dbl("freeMargin"),
        risk: f.record("risk", readRiskStatus),
      };
    case "POSITIONS":
      return { type, items: f.list("items", readPosition) };
    case "PENDING_ORDERS":
      return { type, items: f.list("items", readPendingOrder) };
    case "SYMBOL_INFO":
      return {
        type,
        symbol: f.str("symbol"),
        digits: f.int("digits"),
        point: f.dbl("point"),
        tickSize: f.dbl("tickSize"),
        tickValue: f.dbl("tickValue"),
        contractSize: f.dbl("contractSize"),
        volumeMin: f.dbl("volumeMin"),
        volumeMax: f.dbl("volumeMax"),
        volumeStep: f.dbl("volumeStep"),
        tradeMode: f.oneOf("tradeMode", TRADE_MODES),
        sessionOpen: f.bool("sessionOpen"),
      };
    case "RATES": {
      const msg: RatesMessage = {
        type,
        requestId: f.str("requestId"),
        symbol: f.str("symbol"),
        timeframe: f.oneOf("timeframe", TIMEFRAMES),
        bars: f.list("bars", readBar),
      };
      const before = f.omittedInt("before");
      if (before !== undefined) msg.before = before;
      return msg;
    }
    case "HISTORY":
      return { type, requestId: f.str("requestId"), items: f.list("items", readClosedDeal) };
    case "SYMBOLS":
      return { type, requestId: f.str("requestId"), items: f.list("items", readSymbolListItem), done: f.bool("done") };
    case "EXECUTION_ACK":
      return {
        type,
        requestId: f.str("requestId"),
        success: f.bool("success"),
        retcode: f.int("retcode"),
        orderTicket: f.nullableInt("orderTicket"),
        dealTicket: f.nullableInt("dealTicket"),
        errorMessage: f.nullableStr("errorMessage"),
      };
    case "BRIDGE_STATUS":
      return {
        type,
        mt5Connected: f.bool("mt5Connected"),
        eaVersion: f.nullableStr("eaVersion"),
        accountLogin: f.nullableInt("accountLogin"),
      };
    case "CALENDAR_UPDATED":
      return { type };
    case "CLOUD_LIVE": {
      const msg: CloudLiveMessage = { type, event: f.str("event") };
      const mentorId = f.omittedStr("mentorId");
      if (mentorId !== undefined) msg.mentorId = mentorId;
      return msg;
    }
    case "ALERTS": {
      const msg: AlertsMessage = { type, accountLogin: f.int("accountLogin"), items: f.list("items", readPriceAlert) };
      const error = f.omittedStr("error");
      if (error !== undefined) msg.error = error;
      return msg;
    }
    case "ALERT_FIRED":
      return { type, ...readAlertFiredFields(f) };
  }
}

const MESSAGE_TYPES: readonly BridgeMessageType[] = [
  "TICK",
  "ACCOUNT_STATE",
  "POSITIONS",
  "PENDING_ORDERS",
  "SYMBOL_INFO",
  "RATES",
  "HISTORY",
  "SYMBOLS",
  "EXECUTION_ACK",
  "BRIDGE_STATUS",
  "CALENDAR_UPDATED",
  "CLOUD_LIVE",
  "ALERTS",
  "ALERT_FIRED",
];

export type ReadResult =
  | { ok: true; message: BridgeToFrontendMessage }
  | { ok: false; ignored: true; type: string }
  | { ok: false; ignored: false; error: string };

/**
 * Reads one message to the interface from an already parsed JSON value. A type this
 * interface does not know is reported as ignored rather than as an error, so a newer
 * native side can add messages without each window logging faults.
 */
export function readBridgeMessage(value: unknown): ReadResult {
  try {
    if (!isObject(value)) throw new MessageReadError(`bridge message: expected an object, got ${kindOf(value)}`);
    const type = value["type"];
    if (typeof type !== "string") throw new MessageReadError("bridge message: missing field `type`");
    if (!(MESSAGE_TYPES as readonly string[]).includes(type)) return { ok: false, ignored: true, type };
    return { ok: true, message: readMessageFields(new Fields(value, type), type as BridgeMessageType) };
  } catch (e) {
    if (e instanceof MessageReadError) return { ok: false, ignored: false, error: e.message };
    throw e;
  }
}

/** Reads a message from the event payload: its JSON text, or an object already parsed. */
export function readBridgePayload(payload: unknown): ReadResult {
  if (typeof payload === "string") {
    let parsed: unknown;
    try {
      parsed = JSON.parse(payload);
    } catch {
      return { ok: false, ignored: false, error: "bridge message: payload is not JSON" };
    }
    return readBridgeMessage(parsed);
  }
  return readBridgeMessage(payload);
}
