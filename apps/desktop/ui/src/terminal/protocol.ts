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

export function fieldsOf(value: unknown, what: string): Fields {
  if (!isObject(value)) throw new MessageReadError(`${what}: expected an object, got ${kindOf(value)}`);
  return new Fields(value, what);
}

// ---- field readers -------------------------------------------------------------
// Each record is one table of its keys in wire order, mapping a key to how it is read; the
// record's type is derived from the table, so a key is written once.

/** Reads one required (or defaulted, or null-when-absent) field. */
type Reader<T> = (f: Fields, key: string) => T;
/** A key the bridge leaves out when absent: the read record has the key only when it is present. */
interface Omitted<T> {
  readonly omitted: (f: Fields, key: string) => T | undefined;
}
export type FieldTable = Readonly<Record<string, Reader<unknown> | Omitted<unknown>>>;

type Simplify<T> = { [K in keyof T]: T[K] } & {};
/** The record a table reads. */
export type RecordOf<T extends FieldTable> = Simplify<
  { -readonly [K in keyof T as T[K] extends Omitted<unknown> ? never : K]: T[K] extends Reader<infer V> ? V : never } & {
    -readonly [K in keyof T as T[K] extends Omitted<unknown> ? K : never]?: T[K] extends Omitted<infer V> ? V : never;
  }
>;
type MessageOf<Tag extends string, T extends FieldTable> = Simplify<{ type: Tag } & RecordOf<T>>;

const str: Reader<string> = (f, key) => f.str(key);
const int: Reader<number> = (f, key) => f.int(key);
const dbl: Reader<number> = (f, key) => f.dbl(key);
const bool: Reader<boolean> = (f, key) => f.bool(key);
const oneOf = <T extends string>(names: readonly T[]): Reader<T> => (f, key) => f.oneOf(key, names);
/** Keys the bridge writes as null when absent. */
const nullableStr: Reader<string | null> = (f, key) => f.nullableStr(key);
const nullableInt: Reader<number | null> = (f, key) => f.nullableInt(key);
const omittedStr: Omitted<string> = { omitted: (f, key) => f.omittedStr(key) };
const omittedInt: Omitted<number> = { omitted: (f, key) => f.omittedInt(key) };
/** Fields with a default, taken only for a missing key. */
const strOr = (fallback: string): Reader<string> => (f, key) => f.strOr(key, fallback);
const intOr = (fallback: number): Reader<number> => (f, key) => f.intOr(key, fallback);
const dblOr = (fallback: number): Reader<number> => (f, key) => f.dblOr(key, fallback);
const boolOr = (fallback: boolean): Reader<boolean> => (f, key) => f.boolOr(key, fallback);
const oneOfOr = <T extends string>(names: readonly T[], fallback: T): Reader<T> => (f, key) => f.oneOfOr(key, names, fallback);
const listOf = <T>(read: (value: unknown, what: string) => T): Reader<T[]> => (f, key) => f.list(key, read);
const recordOf = <T>(read: (value: unknown, what: string) => T): Reader<T> => (f, key) => f.record(key, read);

/** Reads the fields of a table in its order, so the first faulty key in wire order is the one reported. */
function tableReader<T extends FieldTable>(table: T): (f: Fields) => RecordOf<T> {
  const entries = Object.entries(table);
  return (f) => {
    const out: Record<string, unknown> = {};
    for (const [key, field] of entries) {
      if (typeof field === "function") {
        out[key] = field(f, key);
      } else {
        const value = field.omitted(f, key);
        if (value !== undefined) out[key] = value;
      }
    }
    return out as RecordOf<T>;
  };
}

/** A reader of a record nested in a message, naming it `name` in errors unless told otherwise. */
export function recordReader<T extends FieldTable>(name: string, table: T): (value: unknown, what?: string) => RecordOf<T> {
  const read = tableReader(table);
  return (value, what = name) => read(fieldsOf(value, what));
}

/** The field readers, for records of the desktop program's commands read by the same rules. */
export const recordFields = { str, int, dbl, bool, oneOf, nullableStr, nullableInt, omittedStr, omittedInt, strOr, intOr, boolOr, listOf, recordOf } as const;

// ---- records ---------------------------------------------------------------

const POSITION_ITEM = {
  ticket: int,
  symbol: str,
  side: oneOf(ORDER_SIDES),
  volume: dbl,
  openPrice: dbl,
  sl: dbl,
  tp: dbl,
  profit: dbl,
  swap: dbl,
  openTime: int,
} satisfies FieldTable;
export type PositionItem = RecordOf<typeof POSITION_ITEM>;
export const readPosition = recordReader("PositionItem", POSITION_ITEM);

const PENDING_ORDER_ITEM = {
  ticket: int,
  symbol: str,
  action: oneOf(ORDER_ACTIONS),
  side: oneOf(ORDER_SIDES),
  volume: dbl,
  price: dbl,
  sl: dbl,
  tp: dbl,
  setupTime: int,
} satisfies FieldTable;
export type PendingOrderItem = RecordOf<typeof PENDING_ORDER_ITEM>;
export const readPendingOrder = recordReader("PendingOrderItem", PENDING_ORDER_ITEM);

const CLOSED_DEAL_ITEM = {
  dealTicket: int,
  positionId: int,
  symbol: str,
  side: oneOf(ORDER_SIDES),
  volume: dbl,
  openPrice: dbl,
  closePrice: dbl,
  sl: dbl,
  // Trade metrics an Expert Advisor may not fill.
  initialSl: dblOr(0),
  tp: dbl,
  commission: dbl,
  swap: dbl,
  netProfit: dbl,
  balanceAfter: dblOr(0),
  openTime: int,
  closeTime: int,
} satisfies FieldTable;
export type ClosedDealItem = RecordOf<typeof CLOSED_DEAL_ITEM>;
export const readClosedDeal = recordReader("ClosedDealItem", CLOSED_DEAL_ITEM);

const OHLCV_BAR = {
  time: int,
  open: dbl,
  high: dbl,
  low: dbl,
  close: dbl,
  volume: int,
} satisfies FieldTable;
export type OhlcvBar = RecordOf<typeof OHLCV_BAR>;
export const readBar = recordReader("OhlcvBar", OHLCV_BAR);

const SYMBOL_LIST_ITEM = {
  name: str,
  description: strOr(""),
  path: strOr(""),
  visible: boolOr(false),
  tradeMode: oneOfOr(TRADE_MODES, "FULL"),
  sessionOpen: boolOr(true),
} satisfies FieldTable;
export type SymbolListItem = RecordOf<typeof SYMBOL_LIST_ITEM>;
export const readSymbolListItem = recordReader("SymbolListItem", SYMBOL_LIST_ITEM);

const PRICE_ALERT = {
  id: str,
  symbol: str,
  kind: oneOf(ALERT_KINDS),
  condition: oneOf(ALERT_CONDITIONS),
  level: dblOr(0),
  timeframe: oneOfOr(TIMEFRAMES, "M15"),
  length: intOr(14),
  source: strOr("close"),
  repeat: oneOfOr(ALERT_REPEATS, "ONCE"),
  onBarClose: boolOr(false),
  message: strOr(""),
  active: boolOr(true),
  notifyTelegram: boolOr(false),
  createdAt: intOr(0),
  firedAt: intOr(0),
  fireCount: intOr(0),
} satisfies FieldTable;
export type PriceAlert = RecordOf<typeof PRICE_ALERT>;
export const readPriceAlert = recordReader("PriceAlert", PRICE_ALERT);

const ALERT_FIRED_EVENT = {
  eventId: str,
  accountLogin: int,
  id: str,
  symbol: str,
  kind: oneOf(ALERT_KINDS),
  condition: oneOf(ALERT_CONDITIONS),
  direction: str,
  level: dbl,
  price: dbl,
  value: dbl,
  timeframe: oneOf(TIMEFRAMES),
  length: int,
  message: str,
  notifyTelegram: bool,
  repeat: oneOf(ALERT_REPEATS),
  time: int,
} satisfies FieldTable;
export type AlertFiredEvent = RecordOf<typeof ALERT_FIRED_EVENT>;

const RISK_STATUS = {
  dailyLossUsed: dbl,
  dailyLossLimit: dbl,
  maxLossUsed: dbl,
  maxLossLimit: dbl,
  isLocked: bool,
  permanentLock: bool,
  lockReason: nullableStr,
  pausedUntil: omittedInt,
  lossStreak: int,
  // What the trader must know about the Risk Guard itself (a broker clock it does not trust, a
  // state it cannot save).
  notice: omittedStr,
} satisfies FieldTable;
export type RiskStatus = RecordOf<typeof RISK_STATUS>;

// ---- messages to the interface ----------------------------------------------

const MESSAGE_FIELDS = {
  TICK: { symbol: str, bid: dbl, ask: dbl, spread: int, ts: int },
  ACCOUNT_STATE: {
    login: int,
    serverTime: int,
    balance: dbl,
    equity: dbl,
    margin: dbl,
    freeMargin: dbl,
    risk: recordOf(recordReader("RiskStatus", RISK_STATUS)),
  },
  POSITIONS: { items: listOf(readPosition) },
  PENDING_ORDERS: { items: listOf(readPendingOrder) },
  SYMBOL_INFO: {
    symbol: str,
    digits: int,
    point: dbl,
    tickSize: dbl,
    tickValue: dbl,
    contractSize: dbl,
    volumeMin: dbl,
    volumeMax: dbl,
    volumeStep: dbl,
    tradeMode: oneOf(TRADE_MODES),
    sessionOpen: bool,
  },
  RATES: {
    requestId: str,
    symbol: str,
    timeframe: oneOf(TIMEFRAMES),
    bars: listOf(readBar),
    // Present only on an answer for older bars.
    before: omittedInt,
  },
  HISTORY: { requestId: str, items: listOf(readClosedDeal) },
  SYMBOLS: { requestId: str, items: listOf(readSymbolListItem), done: bool },
  EXECUTION_ACK: {
    requestId: str,
    success: bool,
    retcode: int,
    orderTicket: nullableInt,
    dealTicket: nullableInt,
    errorMessage: nullableStr,
  },
  BRIDGE_STATUS: { mt5Connected: bool, eaVersion: nullableStr, accountLogin: nullableInt },
  CALENDAR_UPDATED: {},
  CLOUD_LIVE: { event: str, mentorId: omittedStr },
  ALERTS: { accountLogin: int, items: listOf(readPriceAlert), error: omittedStr },
  // The event's keys stand beside "type".
  ALERT_FIRED: ALERT_FIRED_EVENT,
} satisfies Record<string, FieldTable>;
type MessageFields = typeof MESSAGE_FIELDS;

export type TickMessage = MessageOf<"TICK", MessageFields["TICK"]>;
export type AccountStateMessage = MessageOf<"ACCOUNT_STATE", MessageFields["ACCOUNT_STATE"]>;
export type PositionsMessage = MessageOf<"POSITIONS", MessageFields["POSITIONS"]>;
export type PendingOrdersMessage = MessageOf<"PENDING_ORDERS", MessageFields["PENDING_ORDERS"]>;
export type SymbolInfoMessage = MessageOf<"SYMBOL_INFO", MessageFields["SYMBOL_INFO"]>;
export type RatesMessage = MessageOf<"RATES", MessageFields["RATES"]>;
export type HistoryMessage = MessageOf<"HISTORY", MessageFields["HISTORY"]>;
export type SymbolsMessage = MessageOf<"SYMBOLS", MessageFields["SYMBOLS"]>;
export type ExecutionAckMessage = MessageOf<"EXECUTION_ACK", MessageFields["EXECUTION_ACK"]>;
export type BridgeStatusMessage = MessageOf<"BRIDGE_STATUS", MessageFields["BRIDGE_STATUS"]>;
export type CalendarUpdatedMessage = MessageOf<"CALENDAR_UPDATED", MessageFields["CALENDAR_UPDATED"]>;
export type CloudLiveMessage = MessageOf<"CLOUD_LIVE", MessageFields["CLOUD_LIVE"]>;
export type AlertsMessage = MessageOf<"ALERTS", MessageFields["ALERTS"]>;
export type AlertFiredMessage = MessageOf<"ALERT_FIRED", MessageFields["ALERT_FIRED"]>;

export type BridgeToFrontendMessage = { [T in keyof MessageFields]: MessageOf<T, MessageFields[T]> }[keyof MessageFields];

export type BridgeMessageType = BridgeToFrontendMessage["type"];

const MESSAGE_READERS = Object.fromEntries(
  Object.entries(MESSAGE_FIELDS).map(([type, table]) => [type, tableReader(table)]),
) as { [T in BridgeMessageType]: (f: Fields) => RecordOf<MessageFields[T]> };

function readMessageFields(f: Fields, type: BridgeMessageType): BridgeToFrontendMessage {
  return { type, ...MESSAGE_READERS[type](f) } as BridgeToFrontendMessage;
}

const MESSAGE_TYPES = Object.keys(MESSAGE_FIELDS) as readonly BridgeMessageType[];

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
