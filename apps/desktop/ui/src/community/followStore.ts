// The mentors the trader follows, their shared drawings, and the feed poller that keeps those
// current. Only the main window polls; the others hear its state on a channel. How a feed answer
// becomes chart drawings is the chart's: the poller takes that merge as a seam.

import { createStore, type StoreApi } from "zustand/vanilla";
import { cleanCloudError, type CloudFacade } from "../terminal/cloudFacade";
import type { CloudLiveEvent } from "../terminal/cloudLive";
import { readStoredList, writeStorage } from "../terminal/storage";
import { mentorApi, type FeedEntry, type FollowedMentor } from "./mentorApi";
import { FEED_POLL, cappedDelay, cleanHandle, mentorEventDelay, nextPollDelay } from "./mentorModel";

export const VISIBLE_KEY = "varnello:mentors:visible";
export const FEED_CHANNEL = "varnello:mentor-feed";
export const SIGN_IN_FIRST = "Sign in to Varnello Cloud first.";

export type LoadStatus = "signed-out" | "loading" | "ready" | "error";

export interface MentorFeed {
  cursor: number;
  sharing: boolean;
  /** Drawing id → the chart's drawing, ordered by last change. */
  drawings: Map<string, unknown>;
}

export interface FollowState {
  status: LoadStatus;
  account: string | null;
  following: FollowedMentor[];
  error: string | null;
  feeds: Map<string, MentorFeed>;
  feedError: string | null;
  visible: Set<string>;
}

/** Turns a feed answer into the new feeds; `changed` is false when nothing but cursors moved. */
export type FeedMerge = (feeds: ReadonlyMap<string, MentorFeed>, entries: readonly FeedEntry[]) => { feeds: Map<string, MentorFeed>; changed: boolean };

export function readVisible(): Set<string> {
  return new Set(readStoredList(VISIBLE_KEY).filter((v): v is string => typeof v === "string"));
}

/**
 * The merge of a feed answer with a drawing reader (the chart's): full entries replace, others
 * add and remove; mentors absent from the answer are dropped. A drawing that does not read is
 * taken as removed.
 */
export function mergeFeed(readDrawing: (data: unknown, id: string, symbol: string) => object | null): FeedMerge {
  return (old, entries) => {
    const feeds = new Map<string, MentorFeed>();
    let changed = false;
    for (const entry of entries) {
      const known = old.get(entry.mentorId);
      const moved = entry.full || entry.drawings.length > 0 || entry.removed.length > 0;
      if (known !== undefined && !moved && known.sharing === entry.sharing) {
        feeds.set(entry.mentorId, { ...known, cursor: entry.cursor });
        continue;
      }
      changed = true;
      const drawings = entry.full || known === undefined ? new Map<string, unknown>() : new Map(known.drawings);
      for (const id of entry.removed) drawings.delete(id);
      for (const d of entry.drawings) {
        drawings.delete(d.id);
        const drawing = readDrawing(d.data, d.id, d.symbol);
        if (drawing !== null) drawings.set(d.id, drawing);
      }
      feeds.set(entry.mentorId, { cursor: entry.cursor, sharing: entry.sharing, drawings });
    }
    for (const id of old.keys()) if (!feeds.has(id)) changed = true;
    return { feeds, changed };
  };
}

export interface FeedEnvironment {
  cloud: CloudFacade;
  /** The signed-in e-mail, or null. */
  account(): string | null;
  hidden(): boolean;
  now(): number;
  random(): number;
  merge: FeedMerge;
  /** Tells the other windows; absent where there is no channel. */
  publish?(message: unknown): void;
}

export type FollowStore = StoreApi<FollowState & FollowActions>;

export interface FollowActions {
  refresh(): Promise<void>;
  follow(handle: string): Promise<void>;
  unfollow(mentorId: string): Promise<void>;
  setVisible(mentorId: string, visible: boolean): void;
}

function emptyState(): Omit<FollowState, "visible"> {
  return { status: "signed-out", account: null, following: [], error: null, feeds: new Map(), feedError: null };
}

/** The follow store and, in the main window, its poller. */
export class FeedPoller {
  readonly store: FollowStore;
  private active = false;
  private inFlight = false;
  private lastListRefresh = Number.NEGATIVE_INFINITY;
  private lastRequest = Number.NEGATIVE_INFINITY;
  private liveUp = false;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private dueAt = Number.POSITIVE_INFINITY;
  private cursors = new Map<string, number>();
  private unsubscribeLive: (() => void) | null = null;

  constructor(private readonly env: FeedEnvironment) {
    this.store = createStore<FollowState & FollowActions>()(() => ({
      ...emptyState(),
      visible: readVisible(),
      refresh: () => this.refresh(),
      follow: (handle) => this.follow(handle),
      unfollow: (id) => this.unfollow(id),
      setVisible: (id, on) => this.setVisible(id, on),
    }));
  }

  /** Read afresh after an await: a stop may have come meanwhile. */
  private get running(): boolean {
    return this.active;
  }

  start(): void {
    this.active = true;
    this.pollNow();
  }

  stop(): void {
    this.active = false;
    this.clearTimer();
    this.unsubscribeLive?.();
    this.unsubscribeLive = null;
  }

  /** The signed-in e-mail changed: the list is read again at once. */
  accountChanged(): void {
    this.lastListRefresh = Number.NEGATIVE_INFINITY;
    this.pollNow();
  }

  pollNow(): void {
    if (!this.active || this.inFlight) return;
    this.reschedule(0);
  }

  private clearTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.dueAt = Number.POSITIVE_INFINITY;
  }

  private reschedule(ms: number): void {
    this.clearTimer();
    this.dueAt = this.env.now() + ms;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.dueAt = Number.POSITIVE_INFINITY;
      void this.poll();
    }, ms);
  }

  private schedule(ms: number): void {
    if (this.env.now() + ms >= this.dueAt) return;
    this.reschedule(ms);
  }

  onLive(event: CloudLiveEvent): void {
    if (!this.active) return;
    const { env } = this;
    switch (event.event) {
      case "up":
        this.liveUp = true;
        if (!this.inFlight) this.schedule(env.random() * FEED_POLL.upSpreadMs);
        return;
      case "down":
        this.liveUp = false;
        this.schedule(FEED_POLL.downMs);
        return;
      case "following":
        this.lastListRefresh = Number.NEGATIVE_INFINITY;
        this.schedule(env.random() * FEED_POLL.followingSpreadMs);
        return;
      case "mentor": {
        if (env.hidden() || event.mentorId === undefined) return;
        const s = this.store.getState();
        const followed = s.following.find((m) => m.mentorId === event.mentorId);
        if (!followed || followed.status !== "approved" || !s.visible.has(event.mentorId)) return;
        this.schedule(mentorEventDelay(env.now(), this.lastRequest, env.random()));
        return;
      }
    }
  }

  private somethingToShow(): boolean {
    const s = this.store.getState();
    return s.following.some((m) => m.status === "approved" && s.visible.has(m.mentorId));
  }

  private follows(on: boolean): void {
    if (on && this.unsubscribeLive === null) this.unsubscribeLive = this.env.cloud.liveEvents((e) => this.onLive(e));
    if (!on && this.unsubscribeLive !== null) {
      this.unsubscribeLive();
      this.unsubscribeLive = null;
    }
  }

  async poll(): Promise<void> {
    if (!this.active) return;
    const { env } = this;
    const account = env.account();
    if (account === null) {
      this.follows(false);
      if (this.store.getState().account !== null) await this.refresh();
      return;
    }
    this.inFlight = true;
    let delay: number = FEED_POLL.liveMs;
    try {
      if (env.now() - this.lastListRefresh >= FEED_POLL.listRefreshMs || this.store.getState().account !== account) {
        this.lastListRefresh = env.now();
        await this.refresh();
      }
      const show = this.somethingToShow();
      this.follows(show);
      if (show) {
        const cursors: Record<string, number> = {};
        for (const [id, cursor] of this.cursors) if (cursor > 0) cursors[id] = cursor;
        this.lastRequest = env.now();
        const entries = await mentorApi.followingFeed(env.cloud, cursors);
        if (this.store.getState().account === account) this.applyFeed(entries);
        delay = nextPollDelay({ failed: false, polled: true, liveUp: this.liveUp, hidden: env.hidden() });
      }
    } catch (e) {
      this.store.setState({ feedError: cleanCloudError(e) });
      delay = FEED_POLL.errorMs;
    } finally {
      this.inFlight = false;
    }
    if (this.running) this.schedule(cappedDelay(delay, env.now() - this.lastListRefresh));
  }

  private applyFeed(entries: readonly FeedEntry[]): void {
    const s = this.store.getState();
    const { feeds, changed } = this.env.merge(s.feeds, entries);
    this.cursors = new Map(entries.map((e) => [e.mentorId, e.cursor]));
    if (changed) {
      this.store.setState({ feeds, feedError: null });
      this.env.publish?.({ kind: "state", account: s.account, following: s.following, feeds: [...feeds] });
    } else {
      this.store.setState({ feeds, ...(s.feedError !== null ? { feedError: null } : {}) });
    }
  }

  private publishState(): void {
    const s = this.store.getState();
    this.env.publish?.({ kind: "state", account: s.account, following: s.following, feeds: [...s.feeds] });
  }

  async refresh(): Promise<void> {
    const account = this.env.account();
    if (account === null) {
      this.cursors.clear();
      this.store.setState(emptyState());
      this.publishState();
      return;
    }
    if (this.store.getState().account !== account) {
      this.cursors.clear();
      this.store.setState({ status: "loading", account, following: [], feeds: new Map(), error: null });
    }
    try {
      const following = await mentorApi.followingList(this.env.cloud);
      if (this.store.getState().account !== account) return;
      this.store.setState({ status: "ready", following, error: null });
      this.publishState();
    } catch (e) {
      if (this.store.getState().account === account) this.store.setState({ status: "error", error: cleanCloudError(e) });
    }
  }

  async follow(text: string): Promise<void> {
    if (this.env.account() === null) throw new Error(SIGN_IN_FIRST);
    let mentor: FollowedMentor;
    try {
      mentor = await mentorApi.follow(this.env.cloud, cleanHandle(text));
    } catch (e) {
      throw new Error(cleanCloudError(e), { cause: e });
    }
    const s = this.store.getState();
    this.store.setState({ following: [...s.following.filter((m) => m.mentorId !== mentor.mentorId), mentor] });
    this.setVisible(mentor.mentorId, true, false);
    this.publishState();
    this.pollNow();
  }

  async unfollow(mentorId: string): Promise<void> {
    try {
      await mentorApi.unfollow(this.env.cloud, mentorId);
    } catch (e) {
      throw new Error(cleanCloudError(e), { cause: e });
    }
    const s = this.store.getState();
    const feeds = new Map(s.feeds);
    feeds.delete(mentorId);
    this.cursors.delete(mentorId);
    this.store.setState({ following: s.following.filter((m) => m.mentorId !== mentorId), feeds });
    this.setVisible(mentorId, false, false);
    this.publishState();
    this.pollNow();
  }

  setVisible(mentorId: string, on: boolean, poll = true): void {
    const visible = new Set(this.store.getState().visible);
    if (on) visible.add(mentorId);
    else visible.delete(mentorId);
    writeStorage(VISIBLE_KEY, JSON.stringify([...visible]));
    this.store.setState({ visible });
    if (poll) this.pollNow();
  }
}
