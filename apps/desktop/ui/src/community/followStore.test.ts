import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CloudLiveBus } from "../terminal/cloudLive";
import { fakeCloud } from "../terminal/rulesTesting";
import { FeedPoller, mergeFeed, type MentorFeed } from "./followStore";
import type { FeedEntry } from "./mentorApi";

const keep = mergeFeed((data, id, symbol) => (typeof data === "object" && data !== null ? { id, symbol } : null));
const entry = (over: Partial<FeedEntry>): FeedEntry => ({ mentorId: "m1", cursor: 2, sharing: true, full: false, drawings: [], removed: [], ...over });

describe("merging a feed answer", () => {
  const old = new Map<string, MentorFeed>([["m1", { cursor: 1, sharing: true, drawings: new Map<string, unknown>([["a", {}], ["b", {}]]) }]]);

  it("replaces a mentor's drawings entirely when the answer is full, and drops what does not read", () => {
    const { feeds, changed } = keep(old, [entry({ full: true, drawings: [{ id: "c", symbol: "EURUSD", data: {} }, { id: "d", symbol: "EURUSD", data: 5 }] })]);
    expect(changed).toBe(true);
    expect([...(feeds.get("m1")?.drawings.keys() ?? [])]).toEqual(["c"]);
  });

  it("adds, removes and moves a changed drawing to the end; only the cursor moves when nothing changed", () => {
    const delta = keep(old, [entry({ drawings: [{ id: "a", symbol: "EURUSD", data: {} }], removed: ["b"] })]);
    expect([...(delta.feeds.get("m1")?.drawings.keys() ?? [])]).toEqual(["a"]);
    const quiet = keep(old, [entry({ cursor: 9 })]);
    expect([quiet.changed, quiet.feeds.get("m1")?.cursor]).toEqual([false, 9]);
    expect(keep(old, []).changed).toBe(true);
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
    return new FeedPoller({ cloud, account: () => "t@example.com", hidden: () => hidden, now: () => Date.now(), random: () => 0, merge: keep });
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
      merge: keep,
    });
    await p.store.getState().follow(" @TrendDesk ");
    expect(sent[0]).toBe("TrendDesk");
    expect(p.store.getState().visible.has("m1")).toBe(true);
    expect(JSON.parse(localStorage.getItem("varnello:mentors:visible") ?? "[]")).toEqual(["m1"]);
  });
});

const FEED_POLL_MENTOR_MIN = 2000 + 250;
