// The mentor feed of this window: the main window polls and tells the others on a channel; the
// others ask it for the state on start and adopt what it sends, then apply its deltas.

import type { TerminalStore } from "../terminal/store";
import type { FeedChange } from "../chart";
import { FEED_CHANNEL, FeedPoller, applyFeedDelta, readVisible, VISIBLE_KEY, type MentorFeed } from "./followStore";
import type { FollowedMentor } from "./mentorApi";
import { signedInEmail } from "./profileStore";

let current: FeedPoller | null = null;

export function windowFeed(): FeedPoller | null {
  return current;
}

interface StateMessage {
  kind: "state";
  account: string | null;
  following: FollowedMentor[];
  feeds: [string, MentorFeed][];
}

interface DeltaMessage {
  kind: "delta";
  account: string | null;
  changes: FeedChange[];
  dropped: string[];
}

function isDelta(value: unknown): value is DeltaMessage {
  if (typeof value !== "object" || value === null) return false;
  const v = value as Record<string, unknown>;
  return v["kind"] === "delta" && Array.isArray(v["changes"]) && Array.isArray(v["dropped"]);
}

function isState(value: unknown): value is StateMessage {
  if (typeof value !== "object" || value === null) return false;
  const v = value as Record<string, unknown>;
  return v["kind"] === "state" && Array.isArray(v["following"]) && Array.isArray(v["feeds"]);
}

/** Starts this window's feed; `main` polls. Returns the undo. */
export function startMentorFeed(store: TerminalStore, main: boolean): () => void {
  const cloud = store.getState().cloud;
  if (cloud === null) return () => undefined;
  const channel = typeof BroadcastChannel === "undefined" ? null : new BroadcastChannel(FEED_CHANNEL);
  const account = () => signedInEmail(store);
  const poller = new FeedPoller({
    cloud,
    account,
    hidden: () => typeof document !== "undefined" && document.visibilityState === "hidden",
    now: () => Date.now(),
    random: Math.random,
    ...(main && channel !== null ? { publish: (m: unknown) => channel.postMessage(m) } : {}),
    ...(!main && channel !== null ? { askMain: () => channel.postMessage({ kind: "refresh" }) } : {}),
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
      } else if (isDelta(e.data)) {
        const m = e.data;
        const s = poller.store.getState();
        // A delta for another account than this window holds: it asks for the whole state.
        if (m.account !== s.account) channel.postMessage({ kind: "hello" });
        else poller.store.setState({ feeds: applyFeedDelta(s.feeds, m.changes, m.dropped) });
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
