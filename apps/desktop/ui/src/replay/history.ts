// Bars for replay, backtests and the analyst, asked of the Expert Advisor apart from the live
// chart's own: one page per GET_RATES, or a walk back in time with a small cache. The terminal
// store drops the answers by their request-id prefix, so they never reach the live bars.

import type { BridgeTransport } from "../terminal/transport";
import type { OhlcvBar, Timeframe } from "../terminal/protocol";
import { requestPrefix, senderValues } from "../terminal/requestIds";
import { errorText } from "../terminal/errors";

/** What the loader needs of the terminal's transport. */
export type HistoryTransport = Pick<BridgeTransport, "send" | "subscribe">;

export interface HistoryRequest {
  symbol: string;
  timeframe: Timeframe;
}

export interface PagedHistoryRequest extends HistoryRequest {
  /** Seconds: the walk back stops once the oldest bar is at or before it. */
  since: number;
  /** The most bars returned: the newest ones. */
  maxBars: number;
}

export interface HistoryOptions {
  signal?: AbortSignal;
  /** On unless false. */
  paging?: boolean;
  /** The number of bars held after each page. */
  onProgress?: (count: number) => void;
}

export const HISTORY_PAGE_BARS = senderValues.bgRatesCount;
/** Time allowed for the first answer before the page is asked for again, once. */
export const HISTORY_ANSWER_MS = 20_000;
/**
 * Time allowed after asking again. The Expert Advisor retries cold history for about 30 s
 * before it answers, and a second identical request replaces the first there, so the second
 * wait must cover a whole retry on its own.
 */
export const HISTORY_RETRY_MS = 35_000;
export const HISTORY_PAGE_PAUSE_MS = 40;
export const HISTORY_CACHE_FRESH_MS = 600_000;
export const HISTORY_CACHE_ENTRIES = 8;

const CANCELLED = "Cancelled.";

/** The error of a cancelled load: callers tell it by its name and show nothing. */
export function cancelledError(): Error {
  const e = new Error(CANCELLED);
  e.name = "AbortError";
  return e;
}

export function isCancelled(e: unknown): boolean {
  return e instanceof Error && e.name === "AbortError";
}

export function historyTimeoutText(request: HistoryRequest): string {
  return `${request.symbol} ${request.timeframe} history did not arrive in time. Try again.`;
}

let requestCounter = 0;

function historyRequestId(): string {
  requestCounter += 1;
  return `${requestPrefix.bgRates}${Date.now().toString(36)}_${requestCounter}`;
}

function finiteBar(b: OhlcvBar): boolean {
  return (
    Number.isFinite(b.time) &&
    Number.isFinite(b.open) &&
    Number.isFinite(b.high) &&
    Number.isFinite(b.low) &&
    Number.isFinite(b.close) &&
    Number.isFinite(b.volume)
  );
}

/**
 * One bar per time in ascending order, without bars that hold a non-finite field. The
 * Expert Advisor's pages are in order almost always, so the sort only runs when they are not.
 */
export function orderedBars(bars: readonly OhlcvBar[]): OhlcvBar[] {
  let clean = true;
  for (let i = 0; i < bars.length; i++) {
    const b = bars[i] as OhlcvBar;
    if (!finiteBar(b) || (i > 0 && (bars[i - 1] as OhlcvBar).time >= b.time)) {
      clean = false;
      break;
    }
  }
  if (clean) return [...bars];
  const byTime = new Map<number, OhlcvBar>();
  for (const b of bars) if (finiteBar(b)) byTime.set(b.time, b);
  return [...byTime.values()].sort((a, b) => a.time - b.time);
}

/**
 * The bars of one RATES answer. `before` (seconds) asks for the bars that open before it;
 * without it the newest bars are asked for.
 */
export function loadHistoryPage(
  transport: HistoryTransport,
  request: HistoryRequest,
  before?: number,
  signal?: AbortSignal,
): Promise<OhlcvBar[]> {
  if (signal?.aborted === true) return Promise.reject(cancelledError());
  return new Promise<OhlcvBar[]>((resolve, reject) => {
    // An answer to any id this page sent counts: the Expert Advisor answers only the last of
    // two identical requests, and a late answer to the first is as good as the second's.
    const ids = new Set<string>();
    let settled = false;
    let asked = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const finish = (settle: () => void) => {
      if (settled) return;
      settled = true;
      if (timer !== undefined) clearTimeout(timer);
      unsubscribe();
      signal?.removeEventListener("abort", onAbort);
      settle();
    };
    const onAbort = () => finish(() => reject(cancelledError()));
    const unsubscribe = transport.subscribe((message) => {
      if (message.type === "RATES" && ids.has(message.requestId)) {
        const bars = orderedBars(message.bars);
        finish(() => resolve(bars));
      }
    });
    signal?.addEventListener("abort", onAbort, { once: true });
    const ask = () => {
      asked += 1;
      const requestId = historyRequestId();
      ids.add(requestId);
      timer = setTimeout(
        () => {
          if (asked < 2) ask();
          else finish(() => reject(new Error(historyTimeoutText(request))));
        },
        asked < 2 ? HISTORY_ANSWER_MS : HISTORY_RETRY_MS,
      );
      transport
        .send({
          type: "GET_RATES",
          requestId,
          symbol: request.symbol,
          timeframe: request.timeframe,
          count: HISTORY_PAGE_BARS,
          ...(before === undefined ? {} : { before: Math.ceil(before) }),
        })
        .catch((e: unknown) => finish(() => reject(e instanceof Error ? e : new Error(errorText(e)))));
    };
    ask();
  });
}

/** Two ascending lists joined; on an equal time the newer list's bar wins. */
export function mergeBars(older: readonly OhlcvBar[], newer: readonly OhlcvBar[]): OhlcvBar[] {
  const lastOld = older[older.length - 1];
  const firstNew = newer[0];
  if (lastOld === undefined) return [...newer];
  if (firstNew === undefined) return [...older];
  if (lastOld.time < firstNew.time) return older.concat(newer);
  const byTime = new Map<number, OhlcvBar>();
  for (const b of older) byTime.set(b.time, b);
  for (const b of newer) byTime.set(b.time, b);
  return [...byTime.values()].sort((a, b) => a.time - b.time);
}

interface CacheEntry {
  bars: OhlcvBar[];
  at: number;
  /** The start of the broker's history was reached. */
  complete: boolean;
}

// One cache per window, in insertion order (a Map keeps it).
const cache = new Map<string, CacheEntry>();

/** Forgets every cached list (a new account, or a test). */
export function clearHistoryCache(): void {
  cache.clear();
}

function pause(ms: number, signal: AbortSignal | undefined): Promise<void> {
  if (signal?.aborted === true) return Promise.reject(cancelledError());
  return new Promise((resolve, reject) => {
    const onAbort = () => {
      clearTimeout(timer);
      reject(cancelledError());
    };
    const timer = setTimeout(() => {
      signal?.removeEventListener("abort", onAbort);
      resolve();
    }, ms);
    signal?.addEventListener("abort", onAbort, { once: true });
  });
}

/** The paged load: the newest page, then older pages until `since` or `maxBars` is reached. */
export async function loadHistory(
  transport: HistoryTransport,
  request: PagedHistoryRequest,
  options: HistoryOptions = {},
): Promise<OhlcvBar[]> {
  const { signal, onProgress } = options;
  const paging = options.paging !== false;
  const key = `${request.symbol}:${request.timeframe}`;
  const entry = cache.get(key);
  const fresh = entry !== undefined && Date.now() - entry.at <= HISTORY_CACHE_FRESH_MS;
  const newest = await loadHistoryPage(transport, request, undefined, signal);
  let bars = fresh ? mergeBars(entry.bars, newest) : newest;
  let complete = fresh ? entry.complete : false;
  onProgress?.(bars.length);
  while (paging && !complete && bars.length > 0 && bars.length < request.maxBars && (bars[0] as OhlcvBar).time > request.since) {
    await pause(HISTORY_PAGE_PAUSE_MS, signal);
    const oldest = (bars[0] as OhlcvBar).time;
    const page = await loadHistoryPage(transport, request, oldest, signal);
    const count = bars.length;
    bars = mergeBars(page, bars);
    if (bars.length <= count) complete = true;
    onProgress?.(bars.length);
  }
  if (bars.length > request.maxBars) {
    bars = bars.slice(bars.length - Math.max(0, request.maxBars));
    // The older bars were let go, so the list no longer reaches the start of the history.
    complete = false;
  }
  cache.delete(key);
  cache.set(key, { bars, at: Date.now(), complete });
  while (cache.size > HISTORY_CACHE_ENTRIES) {
    const first = cache.keys().next();
    if (first.done === true) break;
    cache.delete(first.value);
  }
  return bars;
}
