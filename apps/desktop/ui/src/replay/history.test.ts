import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { OhlcvBar } from "../terminal/protocol";
import {
  HISTORY_ANSWER_MS,
  HISTORY_RETRY_MS,
  clearHistoryCache,
  loadHistory,
  loadHistoryPage,
  mergeBars,
  orderedBars,
} from "./history";
import { FakeHistoryTransport, fixtureBars, fixtureMinutes } from "./testing";

const minutes = fixtureMinutes(4);
const bars = fixtureBars(minutes);
const req = { symbol: "EURUSD", timeframe: "M1" as const };
const bar = (time: number, close = 1): OhlcvBar => ({ time, open: close, high: close, low: close, close, volume: 1 });

beforeEach(() => {
  vi.useFakeTimers();
  clearHistoryCache();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("loadHistoryPage", () => {
  it("asks for one page and takes only the answer with its own id", async () => {
    const t = new FakeHistoryTransport(bars);
    t.wrongIdFirst = true;
    const before = (minutes[5000] as OhlcvBar).time + 0.2;
    const page = await loadHistoryPage(t, req, before);
    const sent = t.sent[0];
    expect(sent).toMatchObject({ type: "GET_RATES", symbol: "EURUSD", timeframe: "M1", count: 3000, before: Math.ceil(before) });
    expect(sent?.requestId).toMatch(/^bg_rates_[0-9a-z]+_\d+$/);
    expect(page).toEqual(minutes.slice(2001, 5001));
    expect(t.listenerCount).toBe(0);
    await loadHistoryPage(t, req);
    const [a, b] = t.sent.map((c) => Number(c.requestId.split("_").pop()));
    expect((b ?? 0) - (a ?? 0)).toBe(1);
    expect(t.sent[1]).not.toHaveProperty("before");
  });

  it("rejects at once when already cancelled, and sends nothing", async () => {
    const t = new FakeHistoryTransport(bars);
    const ctl = new AbortController();
    ctl.abort();
    await expect(loadHistoryPage(t, req, undefined, ctl.signal)).rejects.toMatchObject({ name: "AbortError", message: "Cancelled." });
    expect(t.sent).toHaveLength(0);
  });

  it("rejects with the cancellation error when cancelled while waiting, and lets go of the transport", async () => {
    const t = new FakeHistoryTransport(bars);
    t.delayMs = 5000;
    const ctl = new AbortController();
    const page = loadHistoryPage(t, req, undefined, ctl.signal);
    ctl.abort();
    await expect(page).rejects.toMatchObject({ name: "AbortError" });
    expect(t.listenerCount).toBe(0);
  });

  it("asks again once after the first wait and gives up after the second", async () => {
    const t = new FakeHistoryTransport(bars);
    t.drop = 2;
    const page = loadHistoryPage(t, { symbol: "XAUUSD", timeframe: "H1" });
    const failed = expect(page).rejects.toThrow("XAUUSD H1 history did not arrive in time. Try again.");
    await vi.advanceTimersByTimeAsync(HISTORY_ANSWER_MS);
    expect(t.sent).toHaveLength(2);
    expect(t.sent[1]?.requestId).not.toBe(t.sent[0]?.requestId);
    await vi.advanceTimersByTimeAsync(HISTORY_RETRY_MS);
    await failed;
    expect(t.listenerCount).toBe(0);
    // A late answer changes nothing.
    t.emit({ type: "RATES", requestId: t.sent[1]?.requestId ?? "", symbol: "XAUUSD", timeframe: "H1", bars: [bar(1)] });
  });

  it("waits out a cold history that the Expert Advisor restarts for the repeated request", async () => {
    const t = new FakeHistoryTransport(bars);
    t.delayMs = 30_000;
    const page = loadHistoryPage(t, req);
    await vi.advanceTimersByTimeAsync(HISTORY_ANSWER_MS + 30_000);
    await expect(page).resolves.toHaveLength(3000);
    expect(t.sent).toHaveLength(2);
  });

  it("takes a late answer to the first request after asking again", async () => {
    const t = new FakeHistoryTransport(bars);
    t.delayMs = 25_000;
    t.replaceIdentical = false;
    const page = loadHistoryPage(t, req);
    await vi.advanceTimersByTimeAsync(25_000);
    await expect(page).resolves.toHaveLength(3000);
  });

  it("passes on the transport's refusal, wrapping a value that is not an error", async () => {
    const t = new FakeHistoryTransport(bars);
    t.refuse = "No bridge connected";
    await expect(loadHistoryPage(t, req)).rejects.toThrow("No bridge connected");
    const odd = {
      subscribe: t.subscribe.bind(t),
      // eslint-disable-next-line @typescript-eslint/prefer-promise-reject-errors -- a peer that rejects with a bare text
      send: () => Promise.reject("closed"),
    };
    await expect(loadHistoryPage(odd, req)).rejects.toThrow(new Error("closed"));
    expect(t.listenerCount).toBe(0);
  });

  it("sorts a page, keeps one bar per time and drops bars with non-finite fields", () => {
    expect(orderedBars([bar(3), bar(1, 5), bar(2), bar(1, 7), { ...bar(4), high: Number.NaN }, { ...bar(5), close: Infinity }])).toEqual([
      bar(1, 7),
      bar(2),
      bar(3),
    ]);
    const sorted = [bar(1), bar(2)];
    expect(orderedBars(sorted)).toEqual(sorted);
  });
});

describe("mergeBars", () => {
  it.each([
    ["empty first", [], [bar(1)], [bar(1)]],
    ["empty second", [bar(1)], [], [bar(1)]],
    ["disjoint", [bar(1), bar(2)], [bar(3)], [bar(1), bar(2), bar(3)]],
    ["overlap, the second wins", [bar(1), bar(2, 5), bar(3, 5)], [bar(2, 9), bar(4)], [bar(1), bar(2, 9), bar(3, 5), bar(4)]],
    ["second before first", [bar(5)], [bar(1), bar(2)], [bar(1), bar(2), bar(5)]],
  ])("%s", (_name, older, newer, want) => {
    const merged = mergeBars(older, newer);
    expect(merged).toEqual(want);
    expect(merged).not.toBe(older);
    expect(merged).not.toBe(newer);
  });
});

describe("loadHistory", () => {
  const total = minutes.length;
  const paged = { ...req, since: 0, maxBars: 1_000_000 };

  it("walks back page by page to the start of the history, reporting progress, and caches it complete", async () => {
    const t = new FakeHistoryTransport(bars);
    const progress: number[] = [];
    const got = loadHistory(t, paged, { onProgress: (n) => progress.push(n) });
    await vi.runAllTimersAsync();
    expect(await got).toEqual(minutes);
    expect(progress[0]).toBe(3000);
    expect(progress[progress.length - 1]).toBe(total);
    // The last page brought nothing new: the start was reached and stays known.
    const pages = t.sent.length;
    const again = loadHistory(t, paged);
    await vi.runAllTimersAsync();
    expect(await again).toHaveLength(total);
    expect(t.sent.length).toBe(pages + 1);
  });

  it("stops once the oldest bar is at or before since", async () => {
    const t = new FakeHistoryTransport(bars);
    const since = (minutes[total - 4000] as OhlcvBar).time;
    const got = loadHistory(t, { ...req, since, maxBars: 1_000_000 });
    await vi.runAllTimersAsync();
    expect(await got).toHaveLength(6000);
    expect(t.sent).toHaveLength(2);
  });

  it("keeps the newest maxBars and does not cache a cut list as complete", async () => {
    const t = new FakeHistoryTransport(bars);
    const got = loadHistory(t, { ...req, since: 0, maxBars: 4000 });
    await vi.runAllTimersAsync();
    expect(await got).toEqual(minutes.slice(total - 4000));
    const more = loadHistory(t, { ...req, since: 0, maxBars: 7000 });
    await vi.runAllTimersAsync();
    expect(await more).toEqual(minutes.slice(total - 7000));
  });

  it("without paging merges the newest page into a fresh cache entry and asks for nothing older", async () => {
    const t = new FakeHistoryTransport(bars);
    const first = loadHistory(t, { ...req, since: 0, maxBars: 6000 });
    await vi.runAllTimersAsync();
    await first;
    const sent = t.sent.length;
    const got = loadHistory(t, paged, { paging: false });
    await vi.runAllTimersAsync();
    expect(await got).toHaveLength(6000);
    expect(t.sent.length).toBe(sent + 1);
    expect(t.sent[t.sent.length - 1]).not.toHaveProperty("before");
    // Past ten minutes the entry is stale: the newest page alone.
    vi.advanceTimersByTime(600_001);
    const stale = loadHistory(t, paged, { paging: false });
    await vi.runAllTimersAsync();
    expect(await stale).toHaveLength(3000);
  });

  it("keeps eight entries, dropping the one stored longest ago; a reload moves an entry to the newest place", async () => {
    const t = new FakeHistoryTransport(bars);
    const load = async (symbol: string) => {
      const p = loadHistory(t, { symbol, timeframe: "M1", since: 0, maxBars: 3000 }, { paging: false });
      await vi.runAllTimersAsync();
      return p;
    };
    for (let i = 0; i < 8; i++) await load(`S${i}`);
    await load("S0");
    await load("S8");
    // S1 went; S0 stayed. A stale-free entry shows by merging: S0 holds its cached bars.
    t.bars = { M1: [] };
    expect(await load("S0")).toHaveLength(3000);
    expect(await load("S1")).toHaveLength(0);
  });

  it("rejects the whole load when a page fails and stores nothing", async () => {
    const t = new FakeHistoryTransport(bars);
    const got = loadHistory(t, paged, { onProgress: (n) => (t.drop = n === 6000 ? 2 : 0) });
    const failed = expect(got).rejects.toThrow("EURUSD M1 history did not arrive in time. Try again.");
    await vi.advanceTimersByTimeAsync(HISTORY_ANSWER_MS + HISTORY_RETRY_MS + 1000);
    await failed;
    t.drop = 0;
    const fresh = loadHistory(t, paged, { paging: false });
    await vi.runAllTimersAsync();
    expect(await fresh).toHaveLength(3000);
  });

  it("is cancelled during the pause between pages", async () => {
    const t = new FakeHistoryTransport(bars);
    const ctl = new AbortController();
    const got = loadHistory(t, paged, { signal: ctl.signal, onProgress: () => ctl.abort() });
    await expect(got).rejects.toMatchObject({ name: "AbortError" });
    expect(t.sent).toHaveLength(1);
  });
});
