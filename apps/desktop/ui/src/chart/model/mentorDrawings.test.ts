import { describe, expect, it } from "vitest";
import type { Drawing } from "./drawing";
import { applyFeedUpdate, canonicalSymbol, mentorDrawingCount, mentorDrawingsFor, sameInstrument, shareBudget, type FeedUpdate, type MentorFeed } from "./mentorDrawings";
import { testDrawing } from "./testing";

describe("symbol matching", () => {
  it.each([
    ["EURUSDm", "EURUSD"],
    ["EURUSD.pro", "EURUSD"],
    ["#EURUSD", "EURUSD"],
    ["GOLD", "XAUUSD"],
    ["silver", "XAGUSD"],
    ["XAUUSD.m", "XAUUSD"],
    ["US500.cash", "US500"],
  ])("%s is %s", (name, canonical) => {
    expect(canonicalSymbol(name)).toBe(canonical);
  });

  it.each([
    ["XAUUSD", "GOLD", true],
    ["XAUUSD", "XAUUSD.m", true],
    ["EURUSD", "EURUSDm", true],
    ["EURUSD", "EURUSD.pro", true],
    ["EURUSD", "#EURUSD", true],
    ["EURUSD", "EURUSDPRO", true],
    ["EURUSD", "EURGBP", false],
    ["EURUSD", "EURUSDPROX", false],
    ["", "", true],
    ["#", "!", false],
  ])("%s and %s: %s", (a, b, match) => {
    expect(sameInstrument(a, b)).toBe(match);
    expect(sameInstrument(b, a)).toBe(match);
  });
});

describe("the chart's share of mentor drawings", () => {
  it.each([
    [[10, 300, 300], [10, 195, 195]],
    [[50, 1000], [50, 350]],
    [[300, 5], [300, 5]],
    [[500, 500, 500], [133, 133, 134]],
  ])("%j get %j of 400", (counts, shares) => {
    expect(shareBudget(counts)).toEqual(shares);
  });
});

/** A feed of `n` drawings on `symbol`, oldest first; `over` changes each. */
function feed(prefix: string, n: number, symbol = "XAUUSD", over: Partial<Drawing> = {}, sharing = true): MentorFeed {
  const drawings = new Map<string, Drawing>();
  for (let i = 0; i < n; i++) drawings.set(`${prefix}${i}`, testDrawing(`${prefix}${i}`, { symbol, locked: true, ...over }));
  return { cursor: 1, sharing, drawings };
}

describe("placing mentor drawings on a chart", () => {
  const following = [
    { mentorId: "m1", handle: "Small" },
    { mentorId: "m2", handle: "Big" },
  ];
  const visible = new Set(["m1", "m2"]);

  it("shows all of a small mentor's and the most recent of a big one's, with ids, handles and the chart's symbol", () => {
    const feeds = new Map([
      ["m1", feed("a", 50)],
      ["m2", feed("b", 1000, "GOLD")],
    ]);
    const out = mentorDrawingsFor(feeds, following, visible, "XAUUSD.m", "M15", null);
    expect(out).toHaveLength(400);
    expect(out.filter((d) => d.mentorId === "m1")).toHaveLength(50);
    const big = out.filter((d) => d.mentorId === "m2");
    expect([big.length, big[0]?.id, big.at(-1)?.id]).toEqual([350, "mentor:m2:b650", "mentor:m2:b999"]);
    expect(big[0]).toMatchObject({ symbol: "XAUUSD.m", mentorHandle: "Big", locked: true });
  });

  it("leaves out hidden and not-sharing mentors, other symbols and timeframes the drawing is not on", () => {
    const feeds = new Map([
      ["m1", feed("a", 3, "XAUUSD", { timeframes: ["H1"] })],
      ["m2", feed("b", 3, "XAUUSD", {}, false)],
      ["m3", feed("c", 3, "EURUSD")],
    ]);
    const all = [...following, { mentorId: "m3", handle: "Fx" }];
    expect(mentorDrawingsFor(feeds, all, new Set(["m1", "m2", "m3"]), "XAUUSD", "M15", null)).toEqual([]);
    expect(mentorDrawingsFor(feeds, all, new Set(["m1", "m2", "m3"]), "XAUUSD", "H1", null)).toHaveLength(3);
    expect(mentorDrawingsFor(feeds, all, new Set(["m2", "m3"]), "XAUUSD", null, null)).toEqual([]);
    expect(mentorDrawingCount(feeds.get("m1"), "GOLD")).toBe(3);
  });

  it.each([
    ["the user's clock known", 3600, -3600],
    ["no account state", null, 0],
  ])("moves a drawing shared at offset 7,200 s by the difference, with %s", (_, offset, shift) => {
    const d = testDrawing("x", { p1: { time: 100_000, price: 1 }, p2: { time: 103_600, price: 2 }, sharedOffsetSec: 7200 });
    const feeds = new Map([["m1", { cursor: 1, sharing: true, drawings: new Map([["x", d]]) }]]);
    const [placed] = mentorDrawingsFor(feeds, following, visible, "XAUUSD", "M15", offset);
    expect([placed?.p1.time, placed?.p2?.time, placed?.p1.price]).toEqual([100_000 + shift, 103_600 + shift, 1]);
  });
});

describe("feed updates", () => {
  const data = (id: string, extra: Record<string, unknown> = {}) => ({ id, symbol: "EURUSD", data: { ...testDrawing(id), ...extra } });
  const update = (over: Partial<FeedUpdate>): FeedUpdate => ({ mentorId: "m1", sharing: true, full: false, cursor: 2, drawings: [], removed: [], ...over });
  const ids = (f: MentorFeed) => [...f.drawings.keys()];

  it("full replaces, a delta removes and moves changed drawings to the end, a cursor alone is no change", () => {
    const first = applyFeedUpdate(null, update({ drawings: [data("a"), data("b"), data("c")] }));
    expect(first.change).toMatchObject({ full: true, removed: [] });
    expect(ids(first.feed)).toEqual(["a", "b", "c"]);
    const delta = applyFeedUpdate(first.feed, update({ drawings: [data("a")], removed: ["b"] }));
    expect(ids(delta.feed)).toEqual(["c", "a"]);
    expect(delta.change).toMatchObject({ full: false, removed: ["b"] });
    const full = applyFeedUpdate(delta.feed, update({ full: true, drawings: [data("z")] }));
    expect(ids(full.feed)).toEqual(["z"]);
    const quiet = applyFeedUpdate(full.feed, update({ cursor: 9 }));
    expect([quiet.change, quiet.feed.cursor, ids(quiet.feed)]).toEqual([null, 9, ["z"]]);
    expect(applyFeedUpdate(quiet.feed, update({ sharing: false })).change).toMatchObject({ sharing: false });
  });

  it("normalises a peer's drawings once, locks them, and takes one that does not read as removed", () => {
    const huge = "x".repeat(10_000);
    const { feed: f, change } = applyFeedUpdate(
      null,
      update({ drawings: [data("ok", { locked: false, style: { label: huge, lineWidth: 40 } }), data("bad", { p1: "nowhere" }), { id: "list", symbol: "EURUSD", data: [] }] }),
    );
    expect(ids(f)).toEqual(["ok"]);
    expect(change?.removed).toEqual(["bad", "list"]);
    const ok = f.drawings.get("ok");
    expect([ok?.locked, ok?.style.label.length, ok?.style.lineWidth]).toEqual([true, 4000, 2]);
  });
});
