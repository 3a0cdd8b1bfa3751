// The Community tab on a scripted service: the signed-out text, following by handle (pending,
// approved, refused), and the trader's own profile store, which tells the chart whether there is a
// profile to share to and reloads only when the signed-in account changes.
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { chartStore } from "../chart";
import type { CloudStatus } from "../terminal/cloudRecords";
import { buttonNamed, clickOn, mountEachTest, typeInto } from "../terminal/react/testRoot";
import { fakeCloud } from "../terminal/rulesTesting";
import { createTerminalStore, type TerminalStore } from "../terminal/store";
import { RecordingTransport, settle } from "../terminal/testing";
import { CommunityTab, MentorsPopover } from "./CommunityTab";
import { hasMentorProfile, startMentorProfile, windowMentorProfile } from "./profileStore";
import { startMentorFeed } from "./windowFeed";

const view = mountEachTest();
const undo: (() => void)[] = [];
let status: CloudStatus;
let calls: [string, string | null][];
let mentor: Record<string, unknown> | null;
let following: Record<string, unknown>[];
let followerQueries: unknown[];

/** Three approved followers, served two to a page, and one request. */
function followersPage(body: unknown): { followers: Record<string, unknown>[]; total: number } {
  followerQueries.push(body);
  const { status, offset = 0 } = body as { status: string; offset?: number };
  const all = status === "pending" ? ["Request One"] : ["Ann", "Bob", "Cid"];
  const rows = all.map((name) => ({ userId: `u-${name}`, name, status, requestedAt: "2026-01-02T03:04:05Z" }));
  return { followers: rows.slice(offset, offset + 2), total: rows.length };
}

const MENTORS: Record<string, { mentorId: string; handle: string; status: string }> = {
  trenddesk: { mentorId: "m-1", handle: "TrendDesk", status: "pending" },
  goldnotes: { mentorId: "m-2", handle: "GoldNotes", status: "approved" },
};

/** The service's answers to the mentor actions the tab and the stores send. */
function answer(action: string, arg: string | null, body: unknown): Promise<unknown> {
  calls.push([action, arg]);
  switch (action) {
    case "get":
      return Promise.resolve({ mentor });
    case "save":
      mentor = { followers: 0, pending: 0, paused: false, autoApprove: true, ...(body as object) };
      return Promise.resolve({ mentor });
    case "following":
      return Promise.resolve({ mentors: following });
    case "followers":
      return Promise.resolve(followersPage(body));
    case "feed":
      return Promise.resolve({
        mentors: following.map((m) => ({ mentorId: m["mentorId"], cursor: 1, sharing: true, full: true, drawings: [{ id: "d1", symbol: "XAUUSD.m", data: { id: "d1", tool: "HLINE", symbol: "XAUUSD.m", createdTimeframe: "M15", timeframes: ["M15"], locked: false, p1: { time: 0, price: 2000 }, style: {} } }], removed: [] })),
      });
    case "follow": {
      const found = MENTORS[(arg ?? "").toLowerCase()];
      return found ? Promise.resolve({ mentor: { ...found, displayName: "", sharing: true } }) : Promise.reject(new Error("Cloud API error (404): No mentor with that handle"));
    }
    default:
      return Promise.reject(new Error(`unexpected ${action}`));
  }
}

async function show(node = <CommunityTab sharedDrawings={2} />, main = false): Promise<TerminalStore> {
  const store = createTerminalStore(chartStore);
  store.getState().initialize(new RecordingTransport(), {
    chart: false,
    cloud: fakeCloud({ status: () => Promise.resolve(status), mentor: answer, getRiskRules: () => new Promise(() => undefined), getDisciplineRules: () => new Promise(() => undefined) }),
  });
  await settle();
  undo.push(startMentorFeed(store, main), startMentorProfile(store));
  await view.render(store, node);
  return store;
}

async function signIn(store: TerminalStore, email: string | null) {
  status = email === null ? { connected: false, syncedTrades: 0 } : { connected: true, email, syncedTrades: 0 };
  await act(async () => {
    await store.getState().refreshCloudStatus();
    await settle();
  });
}

beforeEach(() => {
  status = { connected: false, syncedTrades: 0 };
  calls = [];
  mentor = null;
  following = [];
  followerQueries = [];
});
afterEach(() => {
  for (const u of undo.splice(0).reverse()) u();
});

const followField = () => view.host.querySelector<HTMLInputElement>("input[aria-label='Mentor handle to follow']");
const followOutcome = () => view.host.querySelector("[data-testid=follow-form] [role=status]")?.textContent ?? null;

describe("the Community tab", () => {
  it("signed out, points to the top bar's sign-in", async () => {
    await show();
    expect(view.host.textContent).toBe("Mentor sharing lives in Varnello Cloud. Use Cloud sign in in the top bar to share your chart analysis with followers.");
  });

  it("follows by handle without blanks or @, and says whether the mentor must approve first", async () => {
    const store = await show();
    await signIn(store, "trader@example.com");
    expect(view.host.textContent).toContain("You don’t follow anyone yet.");
    await typeInto(followField(), " @Trend Desk");
    expect(followField()?.value).toBe("@TrendDesk");
    await clickOn(buttonNamed(view.host, "Follow"));
    expect(calls).toContainEqual(["follow", "TrendDesk"]);
    expect(followOutcome()).toBe("Asked to follow @TrendDesk. You’ll see their analysis once they approve.");
    expect(followField()?.value).toBe("");
    expect(view.host.querySelector("[data-testid=mentor-row]")?.textContent).toContain("Waiting for approval");

    await typeInto(followField(), "GoldNotes");
    await clickOn(buttonNamed(view.host, "Follow"));
    expect(followOutcome()).toBe("Following @GoldNotes.");
    await typeInto(followField(), "nobody");
    await clickOn(buttonNamed(view.host, "Follow"));
    expect(followOutcome()).toBe("No mentor with that handle");
    expect(followField()?.value).toBe("nobody");
    expect(buttonNamed(view.host, "Follow").disabled).toBe(false);
  });

  it("knows whether the trader has a profile, reads it once per account and forgets it on sign-out", async () => {
    const store = await show();
    const profile = () => {
      const store = windowMentorProfile();
      if (store === null) throw new Error("no profile store");
      return store.getState();
    };
    expect(profile().status).toBe("signed-out");
    await signIn(store, "trader@example.com");
    expect(profile().status).toBe("ready");
    expect(hasMentorProfile(profile())).toBe(false);
    expect(view.host.querySelector("[data-testid=mentor-form]")).not.toBeNull();

    await act(() => profile().save({ handle: "DeskOne", displayName: "Desk One", autoApprove: true }));
    expect(hasMentorProfile(profile())).toBe(true);
    expect(view.host.querySelector("[data-testid=mentor-summary]")?.textContent).toContain("@DeskOne");
    expect(view.host.querySelector("[data-testid=shared-count]")?.textContent).toBe("Shared drawings 2");

    // Another read of the same sign-in keeps the profile; another account reads its own.
    await signIn(store, "trader@example.com");
    expect(calls.filter(([a]) => a === "get")).toHaveLength(1);
    mentor = null;
    await signIn(store, "other@example.com");
    expect(calls.filter(([a]) => a === "get")).toHaveLength(2);
    expect(hasMentorProfile(profile())).toBe(false);
    await signIn(store, null);
    expect(profile()).toMatchObject({ status: "signed-out", account: null, view: null });
    await expect(profile().save({ handle: "x" })).rejects.toThrow("Sign in to Varnello Cloud first.");
  });
});

describe("the Followers column", () => {
  it("asks for requests first, then searches, sorts and pages in the service's query keys", async () => {
    mentor = { handle: "DeskOne", displayName: "Desk One", autoApprove: false, paused: false, followers: 3, pending: 1 };
    const store = await show();
    await signIn(store, "mentor@example.com");
    await act(() => vi.waitFor(() => expect(followerQueries).toHaveLength(1)));
    expect(followerQueries[0]).toEqual({ status: "pending", sort: "newest", limit: 50 });
    expect(view.host.textContent).toContain("Request One");

    await clickOn(view.host.querySelector<HTMLButtonElement>("[role=tab]"));
    expect(followerQueries.at(-1)).toEqual({ status: "approved", sort: "newest", limit: 50 });
    expect(view.host.textContent).toContain("Showing 2 of 3");
    await clickOn(buttonNamed(view.host, "Load more"));
    expect(followerQueries.at(-1)).toEqual({ status: "approved", sort: "newest", offset: 2, limit: 50 });
    expect(view.host.textContent).toContain("Showing 3 of 3");

    // The search goes as `q`, trimmed, once typing pauses; the sort chosen is kept.
    await typeInto(view.host.querySelector<HTMLInputElement>("input[type=search]"), " an ");
    await act(() => vi.waitFor(() => expect(followerQueries.at(-1)).toEqual({ status: "approved", q: "an", sort: "newest", limit: 50 })));
    const sort = view.host.querySelector<HTMLSelectElement>("select[aria-label=Sort]");
    if (sort === null) throw new Error("no sort choice");
    await act(async () => {
      sort.value = "name";
      sort.dispatchEvent(new Event("change", { bubbles: true }));
      await settle();
    });
    expect(followerQueries.at(-1)).toEqual({ status: "approved", q: "an", sort: "name", limit: 50 });
    expect(localStorage.getItem("varnello:mentor:followers-sort")).toBe("name");
  });
});

describe("the chart's Mentors pop-over", () => {
  it("shows only signed in, marks a followed mentor's drawings on this chart and lists the mentors", async () => {
    following = [{ mentorId: "m-2", handle: "GoldNotes", displayName: "Gold Notes", status: "approved", sharing: true }];
    localStorage.setItem("varnello:mentors:visible", JSON.stringify(["m-2"]));
    const store = await show(<MentorsPopover symbol="XAUUSD" />, true);
    expect(view.host.querySelector("[data-testid=mentors-button]")).toBeNull();
    await signIn(store, "trader@example.com");
    const button = view.host.querySelector<HTMLButtonElement>("[data-testid=mentors-button]");
    expect(button?.title).toBe("Mentors you follow: show their analysis on this chart");
    // The main window's poller reads the list and the feed at once.
    await vi.waitFor(() => expect(button?.querySelector("[aria-label='showing on this chart']")).not.toBeNull());
    await clickOn(button);
    const popover = document.querySelector("[data-testid=mentors-popover]");
    expect(popover?.querySelector("[data-testid=mentor-row]")?.textContent).toContain("1 drawing on XAUUSD");
    expect(popover?.textContent).toContain("Manage the mentors you follow in the Community tab.");
    // Hidden on charts: the mark goes.
    await clickOn(popover?.querySelector<HTMLButtonElement>("[data-testid=mentor-row] button"));
    expect(button?.querySelector("[aria-label='showing on this chart']")).toBeNull();
  });
});
