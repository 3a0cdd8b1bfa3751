import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CloudLiveBus } from "../terminal/cloudLive";
import { fakeCloud } from "../terminal/rulesTesting";
import { FeedPoller, applyFeedDelta, mergeFeeds } from "./followStore";
import type { FeedEntry } from "./mentorApi";

const entry = (over: Partial<FeedEntry>): FeedEntry => ({ mentorId: "m1", cursor: 2, sharing: true, full: false, drawings: [], removed: [], ...over });

describe("merging a feed answer", () => {
  const shared = (id: string) => ({ id, symbol: "EURUSD", data: { tool: "HLINE", createdTimeframe: "M15", p1: { time: 0, price: 1.1 } } });
  const old = mergeFeeds(new Map(), [entry({ full: true, drawings: [shared("a"), shared("b")] })]).feeds;

  it("applies each mentor's update, and drops the mentors the answer no longer has", () => {
    const delta = mergeFeeds(old, [entry({ drawings: [shared("a")], removed: ["b"] }), entry({ mentorId: "m2", drawings: [shared("c"), { id: "bad", symbol: "EURUSD", data: 5 }] })]);
    expect(delta.changed).toBe(true);
    expect([...(delta.feeds.get("m1")?.drawings.keys() ?? [])]).toEqual(["a"]);
    expect([...(delta.feeds.get("m2")?.drawings.keys() ?? [])]).toEqual(["c"]);
    const quiet = mergeFeeds(old, [entry({ cursor: 9 })]);
    expect([quiet.changed, quiet.feeds.get("m1")?.cursor]).toEqual([false, 9]);
    expect(mergeFeeds(old, []).changed).toBe(true);
  });

  it("gives another window the same feeds through the delta it publishes", () => {
    const seen = mergeFeeds(new Map(), [entry({ full: true, drawings: [shared("a"), shared("b")] }), entry({ mentorId: "m2", full: true, drawings: [shared("x")] })]);
    const other = applyFeedDelta(new Map(), seen.changes, seen.dropped);
    const next = mergeFeeds(seen.feeds, [entry({ drawings: [shared("a")], removed: ["b"], cursor: 3 })]);
    expect(next.dropped).toEqual(["m2"]);
    const after = applyFeedDelta(other, next.changes, next.dropped);
    expect([...after.keys()]).toEqual(["m1"]);
    expect([...(after.get("m1")?.drawings.keys() ?? [])]).toEqual([...(next.feeds.get("m1")?.drawings.keys() ?? [])]);
    expect(after.get("m1")?.drawings.get("a")).toEqual(next.feeds.get("m1")?.drawings.get("a"));
  });
});

describe("the feed poller", () => {
  let bus: CloudLiveBus;
  let calls: string[];
  beforeEach(() => {
    vi.useFakeTimers();
    localStorage.clear();
    bus = new CloudLiveBus();
    calls = [];
  });
  afterEach(() => vi.useRealTimers());

  function poller(status: "approved" | "pending", hidden = false) {
    const cloud = fakeCloud({
      mentor: (action) => {
        calls.push(action);
        if (action === "following") return Promise.resolve({ mentors: [{ mentorId: "m1", handle: "TrendDesk", displayName: "", status, sharing: true }] });
        if (action === "feed") return Promise.resolve({ mentors: [entry({})] });
        return Promise.reject(new Error("Cloud API error (500): boom"));
      },
      liveEvents: (l) => bus.subscribe(l),
    });
    return new FeedPoller({ cloud, account: () => "t@example.com", hidden: () => hidden, now: () => Date.now(), random: () => 0 });
  }

  it("polls every 3 s while visible, and a 'mentor' event of an approved, visible mentor brings the poll forward", async () => {
    const p = poller("approved");
    p.store.getState().setVisible("m1", true);
    p.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toEqual(["following", "feed"]);
    await vi.advanceTimersByTimeAsync(3000);
    expect(calls.filter((c) => c === "feed")).toHaveLength(2);
    bus.publish({ event: "up" });
    await vi.advanceTimersByTimeAsync(0);
    expect(calls.filter((c) => c === "feed")).toHaveLength(3);
    // Live events up: the next poll waits up to 60 s, unless a mentor event comes.
    await vi.advanceTimersByTimeAsync(10_000);
    expect(calls.filter((c) => c === "feed")).toHaveLength(3);
    bus.publish({ event: "mentor", mentorId: "m1" });
    await vi.advanceTimersByTimeAsync(FEED_POLL_MENTOR_MIN);
    expect(calls.filter((c) => c === "feed")).toHaveLength(4);
    p.stop();
  });

  it("a 'mentor' event for a pending follow causes no poll", async () => {
    const p = poller("pending");
    p.store.getState().setVisible("m1", true);
    p.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toEqual(["following"]);
    p.onLive({ event: "mentor", mentorId: "m1" });
    await vi.advanceTimersByTimeAsync(5000);
    expect(calls).toEqual(["following"]);
    p.stop();
  });

  it("follows @TrendDesk by the handle TrendDesk and shows it on charts", async () => {
    const sent: (string | null)[] = [];
    const p = new FeedPoller({
      cloud: fakeCloud({
        mentor: (action, arg) => {
          sent.push(arg);
          return action === "follow" ? Promise.resolve({ mentor: { mentorId: "m1", handle: "TrendDesk", status: "approved", sharing: true } }) : Promise.resolve({ mentors: [] });
        },
      }),
      account: () => "t@example.com",
      hidden: () => false,
      now: () => Date.now(),
      random: () => 0,
    });
    await p.store.getState().follow(" @TrendDesk ");
    expect(sent[0]).toBe("TrendDesk");
    expect(p.store.getState().visible.has("m1")).toBe(true);
    expect(JSON.parse(localStorage.getItem("varnello:mentors:visible") ?? "[]")).toEqual(["m1"]);
  });
});

describe("following from another window", () => {
  it("asks the main window to read the list again instead of polling itself", async () => {
    const actions: string[] = [];
    let asked = 0;
    const p = new FeedPoller({
      cloud: fakeCloud({
        mentor: (action) => {
          actions.push(action);
          return Promise.resolve(action === "follow" ? { mentor: { mentorId: "m1", handle: "TrendDesk", status: "pending", sharing: false } } : {});
        },
      }),
      account: () => "t@example.com",
      hidden: () => false,
      now: () => Date.now(),
      random: () => 0,
      askMain: () => asked++,
    });
    await p.store.getState().follow("TrendDesk");
    await p.store.getState().unfollow("m1");
    expect([asked, actions]).toEqual([2, ["follow", "unfollow"]]);
  });
});

const FEED_POLL_MENTOR_MIN = 2000 + 250;
