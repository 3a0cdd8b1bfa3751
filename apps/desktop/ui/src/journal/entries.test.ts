import { describe, expect, it } from "vitest";
import type { ClosedTrade } from "../backtest";
import {
  backtestJournalItems,
  groupJournalTrades,
  isJournaled,
  normalizeEntry,
  readJournalList,
  sameEntry,
  setupsByUse,
  toggleTag,
  tradeR,
  type JournalDeal,
  type JournalItem,
} from "./entries";

function deal(over: Partial<JournalDeal> = {}): JournalDeal {
  return {
    mt5AccountLogin: 7,
    dealTicket: 1,
    positionId: 100,
    symbol: "EURUSD",
    side: "BUY",
    volume: 0.1,
    openPrice: 1.1,
    closePrice: 1.101,
    sl: 0,
    initialSl: 0,
    tp: 0,
    commission: 0,
    swap: 0,
    netProfit: 10,
    balanceAfter: 0,
    openTime: "2026-01-05T10:00:00Z",
    closeTime: "2026-01-05T11:00:00Z",
    ...over,
  };
}
const item = (over: Partial<JournalDeal> = {}, entry: JournalItem["entry"] = null): JournalItem => ({ trade: deal(over), entry, images: [] });

describe("journal trades from closing deals", () => {
  it("joins a position closed in halves: volume sum, weighted close, summed net, the first stop above 0, earliest open and latest close", () => {
    const [t, ...rest] = groupJournalTrades([
      item({ dealTicket: 1, volume: 0.2, closePrice: 1.1, netProfit: 10.004, initialSl: 0, closeTime: "2026-01-05T11:00:00Z" }, { ...normalizeEntry(null), setup: "first" }),
      item({ dealTicket: 2, volume: 0.1, closePrice: 1.103, netProfit: 5.003, initialSl: 1.095, openTime: "2026-01-05T09:00:00Z", closeTime: "2026-01-05T12:00:00Z" }),
    ]);
    expect(rest).toEqual([]);
    expect(t).toMatchObject({ key: "7:100", volume: 0.3, deals: 2, netProfit: 15.01, initialSl: 1.095, openTime: "2026-01-05T09:00:00Z", closeTime: "2026-01-05T12:00:00Z" });
    expect(t?.closePrice).toBeCloseTo(1.101, 10);
    expect(t?.entry?.setup).toBe("first");
  });

  it("lists a three-deal position once, newest close first, and keeps accounts apart", () => {
    const trades = groupJournalTrades([
      item({ positionId: 1, closeTime: "2026-01-01T00:00:00Z" }),
      item({ positionId: 2, closeTime: "2026-01-03T00:00:00Z" }),
      item({ positionId: 2, closeTime: "2026-01-04T00:00:00Z" }),
      item({ positionId: 2, closeTime: "2026-01-02T00:00:00Z" }),
      item({ positionId: 1, mt5AccountLogin: 8, closeTime: "2026-01-05T00:00:00Z" }),
    ]);
    expect(trades.map((t) => [t.key, t.deals])).toEqual([
      ["8:1", 1],
      ["7:2", 3],
      ["7:1", 1],
    ]);
  });

  it("takes the first close price when the volumes sum to 0", () => {
    expect(groupJournalTrades([item({ volume: 0, closePrice: 1.2 }), item({ volume: 0, closePrice: 1.3 })])[0]?.closePrice).toBe(1.2);
  });
});

describe("R multiple", () => {
  it.each([
    ["a SELL from 1.2000, stop 1.2050, closed at 1.1900", { side: "SELL", openPrice: 1.2, initialSl: 1.205, closePrice: 1.19 }, 2],
    ["a BUY stopped out", { side: "BUY", openPrice: 1.1, initialSl: 1.09, closePrice: 1.09 }, -1],
    ["no initial stop", { side: "SELL", openPrice: 1.2, initialSl: 0, closePrice: 1.19 }, null],
    ["a stop at the open price", { side: "BUY", openPrice: 1.2, initialSl: 1.2, closePrice: 1.3 }, null],
  ] as const)("%s", (_, t, r) => {
    expect(tradeR(t)).toBe(r);
  });
});

describe("tags", () => {
  const twelve = Array.from({ length: 12 }, (_, i) => `t${i}`);
  it.each([
    ["removes a tag held in another case", ["fomo", "Oversized"], "FOMO", ["Oversized"]],
    ["adds a cleaned name", [], "  Late   entry ", ["Late entry"]],
    ["keeps the first 40 characters", [], "x".repeat(50), ["x".repeat(40)]],
    ["ignores a blank name", ["a"], "   ", ["a"]],
    ["leaves a full list unchanged", twelve, "thirteenth", twelve],
    ["still removes from a full list", twelve, "T3", twelve.filter((t) => t !== "t3")],
  ])("%s", (_, tags, name, out) => {
    expect(toggleTag(tags, name)).toEqual(out);
  });
});

describe("entries from any store", () => {
  it.each([
    ["no entry", null, {}],
    ["a mistakes field that is not a list", { mistakes: "FOMO", emotions: ["Calm", 3, "calm"] }, { mistakes: [], emotions: ["Calm"] }],
    ["a rating of 7", { rating: 7 }, { rating: 5 }],
    ["a rating written as text", { rating: "5" }, { rating: 5 }],
    ["a rating that is not a number", { rating: "x" }, { rating: 0 }],
    ["texts that are not texts, and too long ones", { setup: 5, plan: "p".repeat(5000) }, { setup: "", plan: "p".repeat(4000) }],
  ])("%s", (_, stored, expected) => {
    expect(normalizeEntry(stored)).toEqual({ setup: "", mistakes: [], emotions: [], rating: 0, plan: "", note: "", lesson: "", ...expected });
  });

  it("counts an entry as journaled by any note and compares tags in order", () => {
    const empty = normalizeEntry(null);
    expect(isJournaled(null)).toBe(false);
    expect(isJournaled(empty)).toBe(false);
    expect(isJournaled({ ...empty, rating: 1 })).toBe(true);
    expect(isJournaled({ ...empty, emotions: ["Calm"] })).toBe(true);
    expect(sameEntry({ ...empty, mistakes: ["a", "b"] }, { ...empty, mistakes: ["b", "a"] })).toBe(false);
    expect(sameEntry({ ...empty, mistakes: ["a"] }, { ...empty, mistakes: ["a"] })).toBe(true);
  });

  it("reads the service's list, leaving out items without a readable trade", () => {
    const list = readJournalList({
      items: [
        { trade: deal(), entry: { setup: "Breakout", rating: "4" }, images: [{ id: "x" }] },
        { trade: null, entry: { setup: "orphan" } },
        { trade: { ...deal(), side: "LONG" } },
        { trade: { ...deal(), netProfit: "12" } },
        "junk",
      ],
      setups: ["Breakout", 7, ""],
    });
    expect(list.setups).toEqual(["Breakout"]);
    expect(list.items).toHaveLength(2);
    expect(list.items[0]?.entry).toMatchObject({ setup: "Breakout", rating: 4 });
    expect(list.items[0]?.images).toEqual([]);
    expect(list.items[1]?.trade.netProfit).toBe(0);
    expect(() => readJournalList([])).toThrow("Unexpected cloud API response");
  });
});

describe("backtest trades as journal items", () => {
  const closed = (over: Partial<ClosedTrade>): ClosedTrade => ({
    id: 1, side: "SELL", volume: 0.1, entryPrice: 1.2, entryTime: 7200, exitPrice: 1.19, exitTime: 9000, sl: 1.205, tp: null, profit: 0, commission: 0.7, net: 10, reason: "TP", r: 2,
    ...over,
  });

  it("orders by exit then id, numbers the deals, runs the balance, turns broker times to UTC and joins a partial close to its position", () => {
    const source = {
      trades: [closed({ id: 5, positionId: 1, exitTime: 9000, net: -2.5, volume: 0.05 }), closed({ id: 1, exitTime: 9000, net: 10.005 }), closed({ id: 2, exitTime: 3600 + 7200, sl: null, tp: 1.1 })],
      startingBalance: 1000,
      symbol: "EURUSD",
      brokerOffsetSec: 7200,
    };
    const entry = { ...normalizeEntry(null), setup: "Fade" };
    const shot = { id: "a", account: 0, positionId: 1, kind: "entry" as const, mime: "image/webp" as const, size: 1, createdAt: "" };
    const items = backtestJournalItems(source, { entries: new Map([[1, entry]]), images: new Map([[1, [shot]]]) });
    expect(items.map((i) => [i.trade.dealTicket, i.trade.positionId, i.trade.balanceAfter, i.trade.closeTime])).toEqual([
      [1, 1, 1010.01, "1970-01-01T00:30:00Z"],
      [2, 1, 1007.51, "1970-01-01T00:30:00Z"],
      [3, 2, 1017.51, "1970-01-01T01:00:00Z"],
    ]);
    expect(items[2]?.trade).toMatchObject({ mt5AccountLogin: 0, symbol: "EURUSD", sl: 0, initialSl: 0, tp: 1.1, openTime: "1970-01-01T00:00:00Z", swap: 0 });
    const [later, first] = groupJournalTrades(items);
    expect(first).toMatchObject({ key: "0:1", deals: 2, volume: 0.15, initialSl: 1.205, entry, images: [shot] });
    expect(later?.entry).toBeNull();
    expect(first && tradeR(first)).toBe(2);
  });

  it("lists the session's setups as spelt, the most used first", () => {
    const e = (setup: string) => ({ ...normalizeEntry(null), setup });
    expect(setupsByUse([e("Fade"), e("breakout"), e(""), e("Breakout"), e("breakout")])).toEqual(["breakout", "Fade", "Breakout"]);
  });
});
