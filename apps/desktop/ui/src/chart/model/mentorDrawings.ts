// The followed mentors' shared drawings on one chart: which feed drawing belongs to the chart's
// symbol when two brokers name the instrument differently, the move from the mentor's broker
// clock to the user's, and a fair share of the chart's cap between mentors. Also the feed
// update that keeps a mentor's drawings. Pure; the feed store (community) and the chart call it.

import type { Drawing } from "./drawing";
import { normalizeDrawing } from "./normalizeDrawing";

export const MENTOR_DRAWING_CAP = 400;

/** A mentor's feed as the feed store keeps it: drawing id → locked drawing, by last change. */
export interface MentorFeed {
  cursor: number;
  sharing: boolean;
  drawings: Map<string, Drawing>;
}

/** One mentor's part of a feed answer. */
export interface FeedUpdate {
  mentorId: string;
  sharing: boolean;
  full: boolean;
  cursor: number;
  drawings: readonly { id: string; symbol: string; data: unknown }[];
  removed: readonly string[];
}

/** What other windows need to apply the same update. */
export interface FeedChange {
  mentorId: string;
  sharing: boolean;
  full: boolean;
  upserts: Drawing[];
  removed: string[];
}

export interface MentorRef {
  mentorId: string;
  handle: string;
}

/** A mentor's drawing as this chart shows it: locked, with the mentor's id and handle. */
export type MentorDrawing = Drawing & { mentorId: string; mentorHandle: string };

const ALIASES: Readonly<Record<string, string>> = { GOLD: "XAUUSD", SILVER: "XAGUSD" };

/** The symbol as brokers' variants of it reduce to: EURUSDm, EURUSD.pro and #EURUSD are EURUSD. */
export function canonicalSymbol(name: string): string {
  let s = name.trim().replace(/^[#!.]+/, "");
  const [, head] = /^([A-Z0-9]{3,})[a-z]{1,4}$/.exec(s) ?? [];
  if (head !== undefined) s = head;
  const cut = s.slice(3).search(/[._\-+]/);
  if (cut >= 0) s = s.slice(0, cut + 3);
  s = s.toUpperCase().replace(/[^A-Z0-9]/g, "");
  return ALIASES[s] ?? s;
}

// Feeds repeat a handful of symbols over thousands of drawings: each is reduced once.
const canonicalCache = new Map<string, string>();
function canonicalOf(name: string): string {
  let c = canonicalCache.get(name);
  if (c === undefined) {
    if (canonicalCache.size >= 1000) canonicalCache.clear();
    c = canonicalSymbol(name);
    canonicalCache.set(name, c);
  }
  return c;
}

export function sameInstrument(a: string, b: string): boolean {
  if (a === b) return true;
  const ca = canonicalOf(a);
  const cb = canonicalOf(b);
  if (ca !== "" && ca === cb) return true;
  const [short, long] = ca.length <= cb.length ? [ca, cb] : [cb, ca];
  return /^[A-Z]{6}$/.test(short) && long.startsWith(short) && /^[A-Z]{1,3}$/.test(long.slice(6));
}

/** How many of each mentor's drawings a chart shows: the cap shared fairly, the smallest first. */
export function shareBudget(counts: readonly number[], cap = MENTOR_DRAWING_CAP): number[] {
  const order = counts.map((count, i) => ({ count, i })).sort((a, b) => a.count - b.count);
  const shares = new Array<number>(counts.length).fill(0);
  let left = cap;
  order.forEach(({ count, i }, k) => {
    const take = Math.min(count, Math.floor(left / (order.length - k)));
    shares[i] = take;
    left -= take;
  });
  return shares;
}

/** A feed entry as a drawing: checked and bounded like any outside record, and locked. */
export function feedDrawing(entry: { id: unknown; symbol: unknown; data: unknown }): Drawing | null {
  const { id, symbol, data } = entry;
  if (typeof id !== "string" || typeof symbol !== "string" || typeof data !== "object" || data === null || Array.isArray(data)) return null;
  const d = normalizeDrawing({ ...data, id, symbol });
  return d === null ? null : { ...d, locked: true };
}

/**
 * The mentor's next feed after an update, and the change to tell other windows (null when only
 * the cursor moved). Incoming drawings are normalised here, once per update.
 */
export function applyFeedUpdate(previous: MentorFeed | null, update: FeedUpdate): { feed: MentorFeed; change: FeedChange | null } {
  if (previous !== null && !update.full && update.drawings.length === 0 && update.removed.length === 0 && previous.sharing === update.sharing) {
    return { feed: { ...previous, cursor: update.cursor }, change: null };
  }
  const upserts: Drawing[] = [];
  const removed = [...update.removed];
  for (const entry of update.drawings) {
    const d = feedDrawing(entry);
    if (d === null) removed.push(entry.id);
    else upserts.push(d);
  }
  const full = update.full || previous === null;
  const change: FeedChange = { mentorId: update.mentorId, sharing: update.sharing, full, upserts, removed };
  return { feed: { cursor: update.cursor, sharing: update.sharing, drawings: applyFeedChange(full ? null : previous, change) }, change };
}

/** A change applied to a feed's drawings: the removed leave, each upsert goes to the end. */
export function applyFeedChange(previous: MentorFeed | null, change: FeedChange): Map<string, Drawing> {
  const drawings = change.full || previous === null ? new Map<string, Drawing>() : new Map(previous.drawings);
  for (const id of change.removed) drawings.delete(id);
  for (const d of change.upserts) {
    drawings.delete(d.id);
    drawings.set(d.id, d);
  }
  return drawings;
}

/** How many of the feed's drawings are of the symbol, on any timeframe. */
export function mentorDrawingCount(feed: MentorFeed | undefined, symbol: string): number {
  let n = 0;
  for (const d of feed?.drawings.values() ?? []) if (sameInstrument(d.symbol, symbol)) n++;
  return n;
}

function shifted(d: Drawing, shift: number): Partial<Drawing> {
  if (shift === 0) return {};
  const move = (p: { time: number; price: number }) => ({ time: p.time + shift, price: p.price });
  const out: Partial<Drawing> = { p1: move(d.p1) };
  if (d.p2 !== undefined) out.p2 = move(d.p2);
  if (d.p3 !== undefined) out.p3 = move(d.p3);
  if (d.points !== undefined) out.points = d.points.map(move);
  return out;
}

/**
 * The mentor drawings of one chart: the visible, sharing mentors' drawings of the symbol (and
 * timeframe, when given), each mentor's most recent ones up to its share of the cap, moved in
 * time from the mentor's broker clock to `offsetSec` when both are known.
 */
export function mentorDrawingsFor(
  feeds: ReadonlyMap<string, MentorFeed>,
  following: readonly MentorRef[],
  visible: ReadonlySet<string>,
  symbol: string,
  timeframe: string | null,
  offsetSec: number | null,
  cap = MENTOR_DRAWING_CAP,
): MentorDrawing[] {
  const picked: { mentor: MentorRef; list: Drawing[] }[] = [];
  for (const mentor of following) {
    const feed = feeds.get(mentor.mentorId);
    if (!visible.has(mentor.mentorId) || feed === undefined || !feed.sharing) continue;
    const list: Drawing[] = [];
    for (const d of feed.drawings.values()) {
      if (timeframe !== null && !(d.timeframes as readonly string[]).includes(timeframe)) continue;
      if (sameInstrument(d.symbol, symbol)) list.push(d);
    }
    if (list.length > 0) picked.push({ mentor, list });
  }
  const shares = shareBudget(
    picked.map((p) => p.list.length),
    cap,
  );
  const out: MentorDrawing[] = [];
  picked.forEach(({ mentor, list }, i) => {
    const take = shares[i] ?? 0;
    for (const d of list.slice(list.length - take)) {
      const shift = offsetSec !== null && typeof d.sharedOffsetSec === "number" ? offsetSec - d.sharedOffsetSec : 0;
      out.push({
        ...d,
        ...shifted(d, shift),
        id: `mentor:${mentor.mentorId}:${d.id}`,
        symbol,
        locked: true,
        mentorId: mentor.mentorId,
        mentorHandle: mentor.handle,
      });
    }
  });
  return out;
}
