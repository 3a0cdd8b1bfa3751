// The kept backtest sessions: the record of each in local storage, the list of their
// summaries, the settings for new sessions, the form the cloud keeps, and the older forms
// read once and removed. Every record read here is normalised field by field.

import { isTimeframe, type Timeframe } from "../terminal/protocol";
import { roundCents } from "../terminal/numbers";
import { readStorage, readStoredList, removeStorage, storageKeysWith, writeStorage } from "../terminal/storage";
import { finite, finiteOr, isPlainObject, listOf, objectOf, priceOrNone, sideOf } from "./fields";
import { normalizeBacktestRules, type BacktestRules } from "./rules";
import {
  normalizeBacktestSettings,
  type BacktestAccount,
  type BacktestOrder,
  type BacktestPosition,
  type BacktestSettings,
  type BacktestSpec,
  type ClosedTrade,
  type CloseReason,
} from "./simulator";

export const SETTINGS_KEY = "tj.backtest.settings";
export const SESSIONS_KEY = "tj.backtest.sessions";
export const SESSION_KEY_PREFIX = "tj.backtest.session.";
export const LEGACY_ACTIVE_KEY = "tj.backtest.active.main";
export const LEGACY_UNSAVED_PREFIX = "tj.backtest.unsaved.";

export const sessionKey = (id: string) => SESSION_KEY_PREFIX + id;

export interface StoredSession {
  id: string;
  symbol: string;
  timeframe: Timeframe;
  replayFrom: number;
  cursor: number;
  processedUntil: number;
  account: BacktestAccount;
  rules?: BacktestRules;
  updatedAt: number;
  savedAt: number | null;
}

export interface SessionSummary {
  id: string;
  symbol: string;
  timeframe: Timeframe;
  replayFrom: number;
  cursor: number;
  initialBalance: number;
  tradeCount: number;
  wins: number;
  net: number;
  /** Open positions plus pending orders; −1 for a session known only from the cloud. */
  open: number;
  updatedAt: number;
  savedAt: number | null;
}

export function inSync(s: Pick<SessionSummary, "savedAt" | "updatedAt">): boolean {
  return s.savedAt !== null && s.savedAt === s.updatedAt;
}

export function holdsAnything(account: BacktestAccount): boolean {
  return account.trades.length > 0 || account.positions.length > 0 || account.orders.length > 0;
}

/** A random version 4 UUID; built from random digits where the platform has no generator. */
export function newSessionId(): string {
  const c = globalThis.crypto as Crypto | undefined;
  if (c !== undefined && typeof c.randomUUID === "function") return c.randomUUID();
  const hex = (n: number) => Array.from({ length: n }, () => Math.floor(Math.random() * 16).toString(16)).join("");
  const variant = (8 + Math.floor(Math.random() * 4)).toString(16);
  return `${hex(8)}-${hex(4)}-4${hex(3)}-${variant}${hex(3)}-${hex(12)}`;
}

// ---- reading the account ----------------------------------------------------------------

const REASONS: readonly CloseReason[] = ["SL", "TP", "MANUAL"];

function readSpec(value: unknown): BacktestSpec | null {
  const v = objectOf(value);
  if (typeof v.symbol !== "string" || v.symbol === "") return null;
  const n = (key: string) => finite(v[key]);
  const digits = n("digits");
  const point = n("point");
  if (digits === null || point === null || !(point > 0)) return null;
  return {
    symbol: v.symbol,
    digits: Math.min(10, Math.max(0, Math.round(digits))),
    point,
    tickSize: finiteOr(v.tickSize, point),
    tickValue: finiteOr(v.tickValue, 0),
    volumeMin: finiteOr(v.volumeMin, 0.01),
    volumeMax: finiteOr(v.volumeMax, 100),
    volumeStep: finiteOr(v.volumeStep, 0.01),
  };
}

function readId(value: unknown): number | null {
  const v = finite(value);
  return v !== null && Number.isInteger(v) && v > 0 ? v : null;
}

function readPosition(value: unknown): BacktestPosition | null {
  const v = objectOf(value);
  const id = readId(v.id);
  const side = sideOf(v.side);
  const volume = finite(v.volume);
  const entryPrice = finite(v.entryPrice);
  const entryTime = finite(v.entryTime);
  if (id === null || side === null || volume === null || !(volume > 0) || entryPrice === null || entryTime === null) return null;
  return { id, side, volume, entryPrice, entryTime, sl: priceOrNone(v.sl), tp: priceOrNone(v.tp), riskSl: priceOrNone(v.riskSl ?? v.sl) };
}

function readOrder(value: unknown): BacktestOrder | null {
  const v = objectOf(value);
  const id = readId(v.id);
  const side = sideOf(v.side);
  const type = v.type === "LIMIT" || v.type === "STOP" ? v.type : null;
  const volume = finite(v.volume);
  const price = priceOrNone(v.price);
  const placedAt = finite(v.placedAt);
  if (id === null || side === null || type === null || volume === null || !(volume > 0) || price === null || placedAt === null) return null;
  return { id, side, type, volume, price, sl: priceOrNone(v.sl), tp: priceOrNone(v.tp), placedAt };
}

function readTrade(value: unknown): ClosedTrade | null {
  const v = objectOf(value);
  const id = readId(v.id);
  const side = sideOf(v.side);
  const volume = finite(v.volume);
  const entryPrice = finite(v.entryPrice);
  const entryTime = finite(v.entryTime);
  const exitPrice = finite(v.exitPrice);
  const exitTime = finite(v.exitTime);
  const net = finite(v.net);
  if (id === null || side === null || volume === null || entryPrice === null || entryTime === null || exitPrice === null || exitTime === null || net === null) {
    return null;
  }
  const positionId = readId(v.positionId);
  const reason = REASONS.find((r) => r === v.reason) ?? "MANUAL";
  return {
    id,
    ...(positionId === null ? {} : { positionId }),
    side,
    volume,
    entryPrice,
    entryTime,
    exitPrice,
    exitTime,
    sl: priceOrNone(v.sl),
    tp: priceOrNone(v.tp),
    profit: finiteOr(v.profit, net),
    commission: finiteOr(v.commission, 0),
    net,
    reason,
    r: finite(v.r),
  };
}

function largestId(account: Pick<BacktestAccount, "positions" | "orders" | "trades">): number {
  let top = 0;
  for (const list of [account.positions, account.orders, account.trades]) for (const x of list) top = Math.max(top, x.id);
  return top;
}

/** A whole account of the simulator, or null when its instrument does not read. */
export function readAccount(value: unknown): BacktestAccount | null {
  if (!isPlainObject(value)) return null;
  const spec = readSpec(value.spec);
  if (spec === null) return null;
  const settings = normalizeBacktestSettings(value.settings);
  const positions = listOf(value.positions, readPosition);
  const orders = listOf(value.orders, readOrder);
  const trades = listOf(value.trades, readTrade);
  const lists = { positions, orders, trades };
  return {
    spec,
    settings,
    balance: finiteOr(value.balance, roundCents(settings.initialBalance + trades.reduce((s, t) => s + t.net, 0))),
    ...lists,
    nextId: Math.max(readId(value.nextId) ?? 1, largestId(lists) + 1),
    bid: Math.max(0, finiteOr(value.bid, 0)),
    time: finiteOr(value.time, 0),
  };
}

// ---- the stored record and the list -----------------------------------------------------

/** The record kept under its key; null when it does not read or carries another id. */
export function readSessionRecord(id: string, value: unknown): StoredSession | null {
  if (!isPlainObject(value) || value.id !== id) return null;
  const account = readAccount(value.account);
  if (account === null || typeof value.symbol !== "string" || !isTimeframe(value.timeframe)) return null;
  const replayFrom = finite(value.replayFrom);
  const cursor = finite(value.cursor);
  if (replayFrom === null || cursor === null) return null;
  const savedAt = finite(value.savedAt);
  return {
    id,
    symbol: value.symbol,
    timeframe: value.timeframe,
    replayFrom,
    cursor,
    processedUntil: finiteOr(value.processedUntil, cursor),
    account,
    ...(value.rules === undefined || value.rules === null ? {} : { rules: normalizeBacktestRules(value.rules) }),
    updatedAt: finiteOr(value.updatedAt, 0),
    savedAt,
  };
}

function parsed(text: string | null): unknown {
  if (text === null) return null;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return null;
  }
}

export function readStoredSession(id: string): StoredSession | null {
  return readSessionRecord(id, parsed(readStorage(sessionKey(id))));
}

export function summaryOf(record: StoredSession): SessionSummary {
  const { account } = record;
  let net = 0;
  let wins = 0;
  for (const t of account.trades) {
    net += t.net;
    if (t.net > 0) wins++;
  }
  return {
    id: record.id,
    symbol: record.symbol,
    timeframe: record.timeframe,
    replayFrom: record.replayFrom,
    cursor: record.cursor,
    initialBalance: account.settings.initialBalance,
    tradeCount: account.trades.length,
    wins,
    net: roundCents(net),
    open: account.positions.length + account.orders.length,
    updatedAt: record.updatedAt,
    savedAt: record.savedAt,
  };
}

function readSummary(value: unknown): SessionSummary | null {
  const v = objectOf(value);
  if (typeof v.id !== "string" || v.id === "" || typeof v.symbol !== "string" || !isTimeframe(v.timeframe)) return null;
  const n = (key: string) => finiteOr(v[key], 0);
  return {
    id: v.id,
    symbol: v.symbol,
    timeframe: v.timeframe,
    replayFrom: n("replayFrom"),
    cursor: n("cursor"),
    initialBalance: n("initialBalance"),
    tradeCount: Math.max(0, Math.round(n("tradeCount"))),
    wins: Math.max(0, Math.round(n("wins"))),
    net: n("net"),
    open: Math.round(finiteOr(v.open, 0)),
    updatedAt: n("updatedAt"),
    savedAt: finite(v.savedAt),
  };
}

const newestFirst = (a: SessionSummary, b: SessionSummary) => b.updatedAt - a.updatedAt;

export function readSessionList(): SessionSummary[] {
  const seen = new Set<string>();
  const out: SessionSummary[] = [];
  for (const s of listOf(readStoredList(SESSIONS_KEY), readSummary)) {
    if (seen.has(s.id)) continue;
    seen.add(s.id);
    out.push(s);
  }
  return out.sort(newestFirst);
}

function writeList(list: readonly SessionSummary[]): boolean {
  return writeStorage(SESSIONS_KEY, JSON.stringify([...list].sort(newestFirst)));
}

/**
 * The one routine that keeps a session: the record first, then its row of the list. When the
 * record cannot be written the list is left as it was; false when either write failed.
 */
export function keepSessionRecord(record: StoredSession): boolean {
  if (!writeStorage(sessionKey(record.id), JSON.stringify(record))) return false;
  const rest = readSessionList().filter((s) => s.id !== record.id);
  return writeList([summaryOf(record), ...rest]);
}

export function removeSessionRecord(id: string): void {
  removeStorage(sessionKey(id));
  const list = readSessionList();
  const rest = list.filter((s) => s.id !== id);
  if (rest.length !== list.length) writeList(rest);
}

export function readStoredSettings(): BacktestSettings {
  return normalizeBacktestSettings(parsed(readStorage(SETTINGS_KEY)));
}

export function storeSettings(settings: BacktestSettings): void {
  writeStorage(SETTINGS_KEY, JSON.stringify(settings));
}

// ---- the cloud form ---------------------------------------------------------------------

export interface CloudSessionForm {
  symbol: string;
  timeframe: Timeframe;
  replayFrom: number;
  replayTo: number;
  settings: BacktestSettings;
  spec: BacktestSpec;
  trades: ClosedTrade[];
  open: {
    positions: BacktestPosition[];
    orders: BacktestOrder[];
    nextId: number;
    bid: number;
    processedUntil: number;
  };
  rules?: BacktestRules;
}

const whole = Math.floor;

export function cloudFormOf(record: StoredSession): CloudSessionForm {
  const { account } = record;
  const replayFrom = whole(record.replayFrom);
  return {
    symbol: record.symbol,
    timeframe: record.timeframe,
    replayFrom,
    replayTo: Math.max(replayFrom, whole(record.cursor)),
    settings: account.settings,
    spec: account.spec,
    trades: account.trades.map((t) => ({ ...t, entryTime: whole(t.entryTime), exitTime: whole(t.exitTime) })),
    open: {
      positions: account.positions.map((p) => ({ ...p, entryTime: whole(p.entryTime) })),
      orders: account.orders.map((o) => ({ ...o, placedAt: whole(o.placedAt) })),
      nextId: account.nextId,
      bid: account.bid,
      processedUntil: whole(record.processedUntil),
    },
    ...(record.rules === undefined ? {} : { rules: record.rules }),
  };
}

/** Milliseconds of a time the web service wrote; null when it does not parse. */
export function parseServiceTime(value: unknown): number | null {
  if (typeof value !== "string") return null;
  const t = Date.parse(value);
  return Number.isFinite(t) ? t : null;
}

/**
 * A stored session rebuilt from the cloud form (or the older unsaved form): synced, it holds
 * the service's `updatedAt` as `savedAt`; unsynced, `savedAt` is null. Null when it does not read.
 */
export function recordFromCloudForm(id: string, value: unknown, synced: boolean, nowMs: number): StoredSession | null {
  if (!isPlainObject(value) || typeof value.symbol !== "string" || !isTimeframe(value.timeframe)) return null;
  const spec = readSpec({ ...objectOf(value.spec), symbol: objectOf(value.spec).symbol ?? value.symbol });
  const replayFrom = finite(value.replayFrom);
  if (spec === null || replayFrom === null) return null;
  const replayTo = Math.max(replayFrom, finiteOr(value.replayTo, replayFrom));
  const settings = normalizeBacktestSettings(value.settings);
  const open = objectOf(value.open);
  const trades = listOf(value.trades, readTrade);
  const lists = { trades, positions: listOf(open.positions, readPosition), orders: listOf(open.orders, readOrder) };
  let lastClose: ClosedTrade | undefined;
  for (const t of trades) if (lastClose === undefined || t.exitTime >= lastClose.exitTime) lastClose = t;
  const account: BacktestAccount = {
    spec,
    settings,
    balance: roundCents(settings.initialBalance + trades.reduce((s, t) => s + t.net, 0)),
    ...lists,
    nextId: Math.max(readId(open.nextId) ?? 1, largestId(lists) + 1),
    bid: priceOrNone(open.bid) ?? lastClose?.exitPrice ?? 0,
    time: replayTo,
  };
  const updatedAt = parseServiceTime(value.updatedAt) ?? nowMs;
  return {
    id,
    symbol: value.symbol,
    timeframe: value.timeframe,
    replayFrom,
    cursor: replayTo,
    processedUntil: finiteOr(open.processedUntil, replayTo),
    account,
    ...(value.rules === undefined || value.rules === null ? {} : { rules: normalizeBacktestRules(value.rules) }),
    updatedAt,
    savedAt: synced ? updatedAt : null,
  };
}

/** A cloud summary shown as a local one; null when it does not read. */
export function summaryFromCloud(value: unknown): SessionSummary | null {
  const v = objectOf(value);
  if (typeof v.id !== "string" || v.id === "" || typeof v.symbol !== "string" || !isTimeframe(v.timeframe)) return null;
  const n = (key: string) => finiteOr(v[key], 0);
  const updatedAt = parseServiceTime(v.updatedAt) ?? 0;
  return {
    id: v.id,
    symbol: v.symbol,
    timeframe: v.timeframe,
    replayFrom: n("replayFrom"),
    cursor: n("replayTo"),
    initialBalance: n("initialBalance"),
    tradeCount: Math.max(0, Math.round(n("tradeCount"))),
    wins: Math.max(0, Math.round(n("wins"))),
    net: n("netProfit"),
    open: -1,
    updatedAt,
    savedAt: updatedAt,
  };
}

// ---- older forms ------------------------------------------------------------------------

/**
 * Moves the sessions of the older forms into stored sessions, once: the autosave of the running
 * session and the unsaved cloud forms. A form is removed once it is kept, or when it cannot be
 * used; one that could not be written (storage full) stays for the next start.
 */
export function migrateLegacySessions(nowMs: number): void {
  const activeText = readStorage(LEGACY_ACTIVE_KEY);
  if (activeText !== null) {
    const v = objectOf(parsed(activeText));
    const head = objectOf(v.session);
    const account = readAccount(v.account);
    const id = head.id;
    let record: StoredSession | null = null;
    if (typeof id === "string" && id !== "" && account !== null && holdsAnything(account) && readStoredSession(id) === null) {
      const cursor = v.cursor;
      record = readSessionRecord(id, { ...head, cursor, processedUntil: cursor, account, updatedAt: nowMs, savedAt: null });
    }
    if (record === null || keepSessionRecord(record)) removeStorage(LEGACY_ACTIVE_KEY);
  }
  for (const key of storageKeysWith(LEGACY_UNSAVED_PREFIX)) {
    const value = parsed(readStorage(key));
    const id = objectOf(value).id;
    let keep = false;
    if (typeof id === "string" && id !== "" && readStoredSession(id) === null) {
      const record = recordFromCloudForm(id, value, false, nowMs);
      if (record !== null) keep = !keepSessionRecord(record);
    }
    if (!keep) removeStorage(key);
  }
}
