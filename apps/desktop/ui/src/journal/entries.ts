// What the journal knows about a closed trade: the trader's notes (the entry), the closing deals
// grouped into one position, its R multiple and the tag lists. Everything that arrives from the
// web service passes the readers here before a screen reads it.

import { round2 } from "../terminal/numbers";
import type { ClosedTrade } from "../backtest";
import type { JournalShot } from "./shotStore";

export const SETUP_MAX = 60;
export const TAG_MAX = 40;
export const TAGS_MAX = 12;
export const NOTE_MAX = 4000;
export const RATING_MAX = 5;

export const MISTAKE_PRESETS = [
  "Moved stop",
  "Early exit",
  "Late entry",
  "Chased price",
  "No stop loss",
  "Oversized",
  "Revenge trade",
  "Broke my plan",
  "FOMO",
  "Traded the news",
] as const;
export const EMOTION_PRESETS = ["Calm", "Confident", "Patient", "Fearful", "Greedy", "Impatient", "Frustrated", "Bored"] as const;

/** The seven note fields that are edited and sent to a store. */
export interface EntryNotes {
  setup: string;
  mistakes: string[];
  emotions: string[];
  rating: number;
  plan: string;
  note: string;
  lesson: string;
}

/** A stored entry: the notes and what the store adds at each save. */
export interface JournalEntry extends EntryNotes {
  account?: number;
  positionId?: number;
  updatedAt?: string;
}

/** One closing deal as the cloud journal lists it; times are ISO texts. */
export interface JournalDeal {
  mt5AccountLogin: number;
  dealTicket: number;
  positionId: number;
  symbol: string;
  side: "BUY" | "SELL";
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
  openTime: string;
  closeTime: string;
}

export interface JournalItem {
  trade: JournalDeal;
  entry: JournalEntry | null;
  images: JournalShot[];
}

/** The cloud journal list as the views read it. */
export interface JournalList {
  items: JournalItem[];
  setups: string[];
}

/** One closed position, built from its closing deals. */
export interface JournalTrade {
  key: string;
  account: number;
  positionId: number;
  symbol: string;
  side: "BUY" | "SELL";
  openPrice: number;
  tp: number;
  volume: number;
  closePrice: number;
  initialSl: number;
  netProfit: number;
  openTime: string;
  closeTime: string;
  deals: number;
  entry: JournalEntry | null;
  images: JournalShot[];
}

export function emptyEntry(): EntryNotes {
  return { setup: "", mistakes: [], emotions: [], rating: 0, plan: "", note: "", lesson: "" };
}

export function tradeKey(account: number, positionId: number): string {
  return `${account}:${positionId}`;
}

// ---- reading what the service sends --------------------------------------------------------------

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

function text(v: unknown, max: number): string {
  return typeof v === "string" ? v.slice(0, max) : "";
}

/** A tag list: only texts, cleaned as the tag field cleans them, no repeats, at most twelve. */
function tagList(v: unknown): string[] {
  if (!Array.isArray(v)) return [];
  let out: string[] = [];
  for (const item of v) if (typeof item === "string") out = addTag(out, item);
  return out;
}

/** A rating as the stars read it: a whole number from 0 to 5 (a text "5" counts; 7 is 5). */
function ratingOf(v: unknown): number {
  const n = typeof v === "number" ? v : typeof v === "string" && v.trim() !== "" ? Number(v) : NaN;
  if (!Number.isFinite(n)) return 0;
  return Math.min(RATING_MAX, Math.max(0, Math.round(n)));
}

/**
 * The notes of an entry from any store, field by field: a list that is not a list, a rating
 * out of range or a text that is not text is read as the empty value. No entry gives the
 * empty entry.
 */
export function normalizeEntry(entry: unknown): EntryNotes {
  if (!isRecord(entry)) return emptyEntry();
  return {
    setup: text(entry.setup, SETUP_MAX),
    mistakes: tagList(entry.mistakes),
    emotions: tagList(entry.emotions),
    rating: ratingOf(entry.rating),
    plan: text(entry.plan, NOTE_MAX),
    note: text(entry.note, NOTE_MAX),
    lesson: text(entry.lesson, NOTE_MAX),
  };
}

/** A list the service answers as its member `items`; a bare list is read too. */
export function serviceItems(answer: unknown): unknown[] {
  if (Array.isArray(answer)) return answer;
  const items = isRecord(answer) ? answer.items : undefined;
  return Array.isArray(items) ? items : [];
}

/** A stored entry with the store's own fields kept when they are readable. */
export function readEntry(value: unknown): JournalEntry | null {
  if (!isRecord(value)) return null;
  const out: JournalEntry = normalizeEntry(value);
  if (typeof value.account === "number" && Number.isFinite(value.account)) out.account = value.account;
  if (typeof value.positionId === "number" && Number.isFinite(value.positionId)) out.positionId = value.positionId;
  if (typeof value.updatedAt === "string") out.updatedAt = value.updatedAt;
  return out;
}

function num(v: unknown): number | null {
  return typeof v === "number" && Number.isFinite(v) ? v : null;
}

/** One closed-deal record of the service, or null when it lacks what the journal needs. */
export function readJournalDeal(value: unknown): JournalDeal | null {
  if (!isRecord(value)) return null;
  const side = value.side;
  const account = num(value.mt5AccountLogin);
  const positionId = num(value.positionId);
  if ((side !== "BUY" && side !== "SELL") || account === null || positionId === null) return null;
  if (typeof value.symbol !== "string" || typeof value.openTime !== "string" || typeof value.closeTime !== "string") return null;
  const f = (key: string) => num(value[key]) ?? 0;
  return {
    mt5AccountLogin: account,
    dealTicket: f("dealTicket"),
    positionId,
    symbol: value.symbol.slice(0, 64),
    side,
    volume: f("volume"),
    openPrice: f("openPrice"),
    closePrice: f("closePrice"),
    sl: f("sl"),
    initialSl: f("initialSl"),
    tp: f("tp"),
    commission: f("commission"),
    swap: f("swap"),
    netProfit: f("netProfit"),
    balanceAfter: f("balanceAfter"),
    openTime: value.openTime,
    closeTime: value.closeTime,
  };
}

/** The service's journal list; an item without a readable trade is left out. */
export function readJournalList(value: unknown): JournalList {
  if (!isRecord(value)) throw new Error("Unexpected cloud API response: the journal is not an object");
  const items: JournalItem[] = [];
  for (const item of Array.isArray(value.items) ? value.items : []) {
    if (!isRecord(item)) continue;
    const trade = readJournalDeal(item.trade);
    if (trade !== null) items.push({ trade, entry: readEntry(item.entry), images: [] });
  }
  const setups = Array.isArray(value.setups) ? value.setups.filter((s): s is string => typeof s === "string" && s !== "").map((s) => s.slice(0, SETUP_MAX)) : [];
  return { items, setups };
}

// ---- entries ----------------------------------------------------------------------------------------

export function isJournaled(entry: EntryNotes | null | undefined): boolean {
  if (!entry) return false;
  return (
    entry.setup !== "" ||
    entry.mistakes.length > 0 ||
    entry.emotions.length > 0 ||
    entry.rating !== 0 ||
    entry.plan !== "" ||
    entry.note !== "" ||
    entry.lesson !== ""
  );
}

const sameList = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((x, i) => x === b[i]);

export function sameEntry(a: EntryNotes, b: EntryNotes): boolean {
  return (
    a.setup === b.setup &&
    a.rating === b.rating &&
    a.plan === b.plan &&
    a.note === b.note &&
    a.lesson === b.lesson &&
    sameList(a.mistakes, b.mistakes) &&
    sameList(a.emotions, b.emotions)
  );
}

/** The seven note fields alone, as a store is sent them. */
export function entryNotes(entry: EntryNotes): EntryNotes {
  const { setup, mistakes, emotions, rating, plan, note, lesson } = entry;
  return { setup, mistakes: [...mistakes], emotions: [...emotions], rating, plan, note, lesson };
}

export function cleanTag(name: string): string {
  return name.trim().replace(/\s+/g, " ").slice(0, TAG_MAX);
}

function addTag(tags: readonly string[], name: string): string[] {
  const clean = cleanTag(name);
  if (clean === "" || tags.length >= TAGS_MAX || hasTag(tags, clean)) return [...tags];
  return [...tags, clean];
}

export function hasTag(tags: readonly string[], name: string): boolean {
  const lower = name.toLowerCase();
  return tags.some((t) => t.toLowerCase() === lower);
}

/** The list with the tag taken out when it is there (any case), else added while there is room. */
export function toggleTag(tags: readonly string[], name: string): string[] {
  const clean = cleanTag(name);
  if (clean === "") return [...tags];
  if (hasTag(tags, clean)) {
    const lower = clean.toLowerCase();
    return tags.filter((t) => t.toLowerCase() !== lower);
  }
  return addTag(tags, clean);
}

// ---- trades -------------------------------------------------------------------------------------------

/** The closing deals grouped into positions (first item's fields), newest close first. */
export function groupJournalTrades(items: readonly JournalItem[]): JournalTrade[] {
  interface Group {
    first: JournalItem;
    volume: number;
    weighted: number;
    initialSl: number;
    net: number;
    openTime: string;
    closeTime: string;
    deals: number;
  }
  const groups = new Map<string, Group>();
  for (const item of items) {
    const t = item.trade;
    const key = tradeKey(t.mt5AccountLogin, t.positionId);
    const g = groups.get(key);
    if (g === undefined) {
      groups.set(key, {
        first: item,
        volume: t.volume,
        weighted: t.closePrice * t.volume,
        initialSl: t.initialSl > 0 ? t.initialSl : 0,
        net: t.netProfit,
        openTime: t.openTime,
        closeTime: t.closeTime,
        deals: 1,
      });
      continue;
    }
    g.volume += t.volume;
    g.weighted += t.closePrice * t.volume;
    if (g.initialSl <= 0 && t.initialSl > 0) g.initialSl = t.initialSl;
    g.net += t.netProfit;
    if (t.openTime < g.openTime) g.openTime = t.openTime;
    if (t.closeTime > g.closeTime) g.closeTime = t.closeTime;
    g.deals++;
  }
  const trades: JournalTrade[] = [];
  for (const [key, g] of groups) {
    const t = g.first.trade;
    trades.push({
      key,
      account: t.mt5AccountLogin,
      positionId: t.positionId,
      symbol: t.symbol,
      side: t.side,
      openPrice: t.openPrice,
      tp: t.tp,
      volume: round2(g.volume),
      closePrice: g.volume === 0 ? t.closePrice : g.weighted / g.volume,
      initialSl: g.initialSl,
      netProfit: round2(g.net),
      openTime: g.openTime,
      closeTime: g.closeTime,
      deals: g.deals,
      entry: g.first.entry,
      images: g.first.images,
    });
  }
  // A stable sort keeps the list's order among equal close times.
  return trades.sort((a, b) => (a.closeTime < b.closeTime ? 1 : a.closeTime > b.closeTime ? -1 : 0));
}

/** The price move over the initial risk, 2 decimals; null without a usable stop. */
export function tradeR(t: Pick<JournalTrade, "initialSl" | "openPrice" | "closePrice" | "side">): number | null {
  if (!(t.initialSl > 0) || t.openPrice === t.initialSl) return null;
  const d = t.side === "BUY" ? 1 : -1;
  return round2(((t.closePrice - t.openPrice) * d) / Math.abs(t.openPrice - t.initialSl));
}

// ---- backtest trades ----------------------------------------------------------------------------

/** Unix seconds as the cloud journal writes times: ISO text without milliseconds. */
function isoSeconds(sec: number): string {
  const d = new Date(sec * 1000);
  return Number.isNaN(d.getTime()) ? "" : d.toISOString().replace(/\.\d{3}Z$/, "Z");
}

/** The notes and pictures kept for a session's trades, by position. */
export interface NotesByPosition {
  entries: ReadonlyMap<number, JournalEntry>;
  images: ReadonlyMap<number, JournalShot[]>;
}

/** What the conversion reads of the running session. */
export interface BacktestTradesSource {
  trades: readonly ClosedTrade[];
  startingBalance: number;
  symbol: string;
  /** The broker's lead over UTC: backtest times are the broker's clock. */
  brokerOffsetSec: number;
}

/**
 * A backtest's closed trades as the journal's closing deals, in exit order (then id), each with
 * its notes and pictures from the backtest journal by position. A partial close keeps the
 * position it came from, so its parts join into one trade.
 */
export function backtestJournalItems(source: BacktestTradesSource, journal: NotesByPosition | null): JournalItem[] {
  const ordered = [...source.trades].sort((a, b) => a.exitTime - b.exitTime || a.id - b.id);
  let balance = source.startingBalance;
  return ordered.map((t, i) => {
    const positionId = t.positionId ?? t.id;
    balance = round2(balance + t.net);
    const trade: JournalDeal = {
      mt5AccountLogin: 0,
      dealTicket: i + 1,
      positionId,
      symbol: source.symbol,
      side: t.side,
      volume: t.volume,
      openPrice: t.entryPrice,
      closePrice: t.exitPrice,
      sl: t.sl ?? 0,
      initialSl: t.sl ?? 0,
      tp: t.tp ?? 0,
      commission: t.commission,
      swap: 0,
      netProfit: t.net,
      balanceAfter: balance,
      openTime: isoSeconds(t.entryTime - source.brokerOffsetSec),
      closeTime: isoSeconds(t.exitTime - source.brokerOffsetSec),
    };
    return { trade, entry: journal?.entries.get(positionId) ?? null, images: journal?.images.get(positionId) ?? [] };
  });
}

/** The setup names of the entries, as spelt, most used first (first seen on a tie). */
export function setupsByUse(entries: Iterable<EntryNotes>): string[] {
  const counts = new Map<string, number>();
  for (const e of entries) if (e.setup !== "") counts.set(e.setup, (counts.get(e.setup) ?? 0) + 1);
  return [...counts].sort((a, b) => b[1] - a[1]).map(([name]) => name);
}
