// The mentor feed of this window: the main window polls and tells the others on a channel; the
// others ask it for the state on start and adopt what it sends.

import type { TerminalStore } from "../terminal/store";
import { FEED_CHANNEL, FeedPoller, mergeFeed, readVisible, VISIBLE_KEY, type FeedMerge, type MentorFeed } from "./followStore";
import type { FollowedMentor } from "./mentorApi";

let current: FeedPoller | null = null;

/** Until the chart reads shared drawings, a feed keeps each one that is a drawing record at all. */
const keepRecords = mergeFeed((data, id, symbol) => (typeof data === "object" && data !== null && !Array.isArray(data) ? { ...data, id, symbol, locked: true } : null));

export function windowFeed(): FeedPoller | null {
  return current;
}

interface StateMessage {
  kind: "state";
  account: string | null;
  following: FollowedMentor[];
  feeds: [string, MentorFeed][];
}

function isState(value: unknown): value is StateMessage {
  if (typeof value !== "object" || value === null) return false;
  const v = value as Record<string, unknown>;
  return v["kind"] === "state" && Array.isArray(v["following"]) && Array.isArray(v["feeds"]);
}

/** Starts this window's feed; `main` polls. Returns the undo. */
export function startMentorFeed(store: TerminalStore, main: boolean, merge: FeedMerge = keepRecords): () => void {
  const cloud = store.getState().cloud;
  if (cloud === null) return () => undefined;
  const channel = typeof BroadcastChannel === "undefined" ? null : new BroadcastChannel(FEED_CHANNEL);
  const account = () => {
    const s = store.getState().cloudStatus;
    return s?.connected === true && s.email !== undefined ? s.email : null;
  };
  const poller = new FeedPoller({
    cloud,
    account,
    hidden: () => typeof document !== "undefined" && document.visibilityState === "hidden",
    now: () => Date.now(),
    random: Math.random,
    merge,
    ...(main && channel !== null ? { publish: (m: unknown) => channel.postMessage(m) } : {}),
  });
  current = poller;
  const undo: (() => void)[] = [];
  if (channel !== null) {
    channel.onmessage = (e: MessageEvent<unknown>) => {
      const data = e.data as { kind?: unknown } | null;
      if (main) {
        if (data?.kind === "hello") channel.postMessage({ kind: "state", account: poller.store.getState().account, following: poller.store.getState().following, feeds: [...poller.store.getState().feeds] });
        else if (data?.kind === "refresh") poller.accountChanged();
      } else if (isState(e.data)) {
        const m = e.data;
        poller.store.setState({ status: m.account === null ? "signed-out" : "ready", account: m.account, following: m.following, feeds: new Map(m.feeds) });
      }
    };
    undo.push(() => channel.close());
  }
  const onStorage = (e: StorageEvent) => {
    if (e.key !== VISIBLE_KEY) return;
    poller.store.setState({ visible: readVisible() });
    poller.pollNow();
  };
  window.addEventListener("storage", onStorage);
  undo.push(() => window.removeEventListener("storage", onStorage));
  if (main) {
    let last = account();
    undo.push(
      store.subscribe(() => {
        const now = account();
        if (now === last) return;
        last = now;
        poller.accountChanged();
      }),
    );
    const onVisible = () => {
      if (document.visibilityState === "visible") poller.pollNow();
    };
    document.addEventListener("visibilitychange", onVisible);
    undo.push(() => document.removeEventListener("visibilitychange", onVisible));
    poller.start();
    undo.push(() => poller.stop());
  } else {
    channel?.postMessage({ kind: "hello" });
  }
  return () => {
    for (const u of undo.reverse()) u();
    if (current === poller) current = null;
  };
}
