// The dock's Community tab: the trader's mentor profile, its followers, and the mentors followed;
// and the row of a followed mentor that the chart's "Mentors" pop-over shares.

import { useCallback, useEffect, useRef, useState, type SyntheticEvent } from "react";
import { useStore } from "zustand";
import { mentorDrawingCount } from "../chart";
import { cleanCloudError, type CloudFacade } from "../terminal/cloudFacade";
import { Popover } from "../terminal/react/Dialog";
import { useTerminal } from "../terminal/react/storeContext";
import { readStorage, writeStorage } from "../terminal/storage";
import type { FollowStore } from "./followStore";
import { mentorApi, type FollowedMentor, type Follower, type MentorProfile, type MentorView } from "./mentorApi";
import { cleanHandle, handleProblem } from "./mentorModel";
import { windowMentorProfile, type MentorProfileStore } from "./profileStore";
import { windowFeed } from "./windowFeed";

export const SORT_KEY = "varnello:mentor:followers-sort";
const SORTS = [
  { value: "newest", label: "Newest first" },
  { value: "oldest", label: "Oldest first" },
  { value: "name", label: "Name A–Z" },
] as const;
type Sort = (typeof SORTS)[number]["value"];
const CHECK_DELAY_MS = 400;
const SEARCH_DELAY_MS = 300;

const FOLLOWERS_PAGE = 50;

/** The followers page asked for: the search only when there is one, the offset only past the first page. */
function followersQuery(status: "approved" | "pending", q: string, sort: Sort, offset: number): Record<string, unknown> {
  return { status, ...(q !== "" ? { q } : {}), sort, ...(offset > 0 ? { offset } : {}), limit: FOLLOWERS_PAGE };
}

function readSort(): Sort {
  const v = readStorage(SORT_KEY);
  return SORTS.some((s) => s.value === v) ? (v as Sort) : "newest";
}

/** What the handle field says: a local rule first, then the service's check (400 ms after the last keystroke). */
function HandleStatus({ cloud, handle, current, onValid }: { cloud: CloudFacade; handle: string; current: string | null; onValid: (ok: boolean) => void }) {
  const cleaned = cleanHandle(handle);
  const local = cleaned === "" ? "Letters, digits and _, starting with a letter." : (handleProblem(cleaned) ?? (current !== null && cleaned === current ? "Your current handle." : null));
  const [checked, setChecked] = useState<{ handle: string; text: string } | null>(null);
  useEffect(() => {
    onValid(current !== null && cleaned === current);
    if (local !== null) return;
    let live = true;
    const timer = setTimeout(() => {
      mentorApi.mentorCheckHandle(cloud, cleaned).then(
        (check) => {
          if (!live) return;
          const ok = check.valid && check.available;
          onValid(ok);
          setChecked({ handle: cleaned, text: ok ? `@${cleaned} is available` : (check.reason ?? "That handle can’t be used.") });
        },
        (e: unknown) => live && setChecked({ handle: cleaned, text: cleanCloudError(e) }),
      );
    }, CHECK_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [cloud, cleaned, current, local, onValid]);
  const text = local ?? (checked?.handle === cleaned ? checked.text : "Checking…");
  return (
    <p className="muted small" data-testid="handle-status">
      {text}
    </p>
  );
}

function ProfileForm({ cloud, profile, view, onSaved, onCancel }: { cloud: CloudFacade; profile: MentorProfileStore; view: MentorView; onSaved: () => void; onCancel?: () => void }) {
  const current = view.mentor;
  const [name, setName] = useState(current?.displayName ?? "");
  const [handle, setHandle] = useState(current?.handle ?? "");
  const [autoApprove, setAutoApprove] = useState(true);
  const [valid, setValid] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const save = async (e: SyntheticEvent) => {
    e.preventDefault();
    setBusy(true);
    setError(null);
    try {
      const body: Record<string, unknown> = { handle: cleanHandle(handle), displayName: name.trim() };
      if (current === null) body["autoApprove"] = autoApprove;
      await profile.getState().save(body);
      onSaved();
    } catch (err) {
      setError(cleanCloudError(err));
    } finally {
      setBusy(false);
    }
  };
  const generate = async () => {
    try {
      setHandle(await mentorApi.mentorSuggestHandle(cloud, name.trim()));
    } catch (err) {
      setError(cleanCloudError(err));
    }
  };
  return (
    <form className="form" onSubmit={(e) => void save(e)} data-testid="mentor-form">
      {current === null && <p className="muted">Pick a handle your followers type to follow you. They see only the drawings you share, live on their own charts.</p>}
      <label className="field">
        <span>Display name</span>
        <input maxLength={60} placeholder="Jane Trades" value={name} onChange={(e) => setName(e.target.value)} />
      </label>
      <label className="field">
        <span>Handle</span>
        <span className="row">
          @<input maxLength={21} placeholder="JaneTrades" value={handle} onChange={(e) => setHandle(e.target.value.replace(/\s/g, ""))} />
          <button type="button" title="Generate a free handle (from your display name when it has one)" onClick={() => void generate()}>
            Generate
          </button>
        </span>
      </label>
      <HandleStatus cloud={cloud} handle={handle} current={current?.handle ?? null} onValid={setValid} />
      {current === null && (
        <label className="check">
          <input type="checkbox" checked={autoApprove} onChange={(e) => setAutoApprove(e.target.checked)} />
          Approve followers automatically
        </label>
      )}
      {error !== null && <p className="error">{error}</p>}
      <div className="row">
        {onCancel && (
          <button type="button" onClick={onCancel}>
            Cancel
          </button>
        )}
        <button type="submit" className="primary" disabled={busy || !valid}>
          {busy ? "Saving…" : current === null ? "Create mentor profile" : "Save"}
        </button>
      </div>
    </form>
  );
}

function ProfileSummary({ profile, mentor, shared, onEdit }: { profile: MentorProfileStore; mentor: MentorProfile; shared: number; onEdit: () => void }) {
  const [error, setError] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const save = async (change: Record<string, unknown>) => {
    setError(null);
    try {
      await profile.getState().save({ handle: mentor.handle, displayName: mentor.displayName, ...change });
    } catch (e) {
      setError(cleanCloudError(e));
    }
  };
  const remove = async () => {
    try {
      await profile.getState().remove();
    } catch (e) {
      setError(cleanCloudError(e));
    }
  };
  return (
    <div data-testid="mentor-summary">
      <p>
        <b>@{mentor.handle}</b> {mentor.displayName}{" "}
        <button
          type="button"
          onClick={() => {
            void navigator.clipboard.writeText(`@${mentor.handle}`);
            setCopied(true);
            setTimeout(() => setCopied(false), 1500);
          }}
        >
          {copied ? "✓" : "Copy handle"}
        </button>
      </p>
      <p>{mentor.paused ? "Paused" : "Sharing live"}</p>
      <p className="row">
        <span>Followers {mentor.followers}</span>
        <span>Requests {mentor.pending}</span>
        <span title="Drawings marked shared on this device" data-testid="shared-count">
          Shared drawings {shared}
        </span>
      </p>
      <p className="muted small">
        Select a drawing and press <span aria-label="Share">⤴</span> to share it, or share a whole symbol from the drawing toolbar.
      </p>
      <label className="check">
        <input type="checkbox" checked={mentor.autoApprove} onChange={(e) => void save({ autoApprove: e.target.checked })} />
        Approve automatically
      </label>
      <div className="row">
        <button
          type="button"
          title={mentor.paused ? "Followers see your shared drawings again" : "Hide your shared drawings from followers for now"}
          onClick={() => void save({ paused: !mentor.paused })}
        >
          {mentor.paused ? "Resume sharing" : "Pause sharing"}
        </button>
        <button type="button" onClick={onEdit}>
          Edit
        </button>
        {confirmDelete ? (
          <>
            <button type="button" className="danger" onClick={() => void remove()}>
              Delete profile and followers
            </button>
            <button type="button" onClick={() => setConfirmDelete(false)}>
              Keep
            </button>
          </>
        ) : (
          <button type="button" onClick={() => setConfirmDelete(true)}>
            Delete…
          </button>
        )}
      </div>
      {error !== null && <p className="error">{error}</p>}
    </div>
  );
}

function FollowersColumn({ cloud, mentor, formatTime, onChanged }: { cloud: CloudFacade; mentor: MentorProfile; formatTime: (iso: string) => string; onChanged: () => void }) {
  const [tab, setTab] = useState<"approved" | "pending">(mentor.pending > 0 ? "pending" : "approved");
  const [search, setSearch] = useState("");
  const [query, setQuery] = useState("");
  const [sort, setSort] = useState<Sort>(readSort);
  const [rows, setRows] = useState<Follower[] | null>(null);
  const [total, setTotal] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const [loadingMore, setLoadingMore] = useState(false);
  const [reload, setReload] = useState(0);
  const request = useRef(0);
  useEffect(() => {
    const timer = setTimeout(() => setQuery(search.trim()), SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [search]);
  useEffect(() => {
    const id = ++request.current;
    mentorApi.mentorFollowers(cloud, followersQuery(tab, query, sort, 0)).then(
      (page) => {
        if (id !== request.current) return;
        setRows(page.followers);
        setTotal(page.total);
        setError(null);
      },
      (e: unknown) => id === request.current && setError(cleanCloudError(e)),
    );
  }, [cloud, tab, query, sort, mentor.followers, mentor.pending, reload]);
  const act = async (fn: () => Promise<void>) => {
    try {
      await fn();
      setReload((n) => n + 1);
      onChanged();
    } catch (e) {
      setError(cleanCloudError(e));
    }
  };
  const more = async () => {
    if (rows === null) return;
    setLoadingMore(true);
    try {
      const page = await mentorApi.mentorFollowers(cloud, followersQuery(tab, query, sort, rows.length));
      const known = new Set(rows.map((r) => r.userId));
      setRows([...rows, ...page.followers.filter((r) => !known.has(r.userId))]);
      setTotal(page.total);
    } catch (e) {
      setError(cleanCloudError(e));
    } finally {
      setLoadingMore(false);
    }
  };
  const kind = tab === "pending" ? "requests" : "followers";
  return (
    <section className="community-col" aria-label="Followers">
      <h3>Followers</h3>
      <div className="segmented" role="tablist">
        <button type="button" role="tab" aria-selected={tab === "approved"} onClick={() => setTab("approved")}>
          Followers {mentor.followers}
        </button>
        <button type="button" role="tab" aria-selected={tab === "pending"} onClick={() => setTab("pending")}>
          Requests {mentor.pending}
        </button>
      </div>
      <div className="row">
        <input type="search" maxLength={60} placeholder={tab === "pending" ? "Search requests" : "Search followers"} value={search} onChange={(e) => setSearch(e.target.value)} />
        <select
          value={sort}
          aria-label="Sort"
          onChange={(e) => {
            const next = e.target.value as Sort;
            setSort(next);
            writeStorage(SORT_KEY, next);
          }}
        >
          {SORTS.map((s) => (
            <option key={s.value} value={s.value}>
              {s.label}
            </option>
          ))}
        </select>
        <button type="button" aria-label="Refresh followers" title="Refresh followers" onClick={() => setReload((n) => n + 1)}>
          ↻
        </button>
      </div>
      {error !== null && <p className="error">{error}</p>}
      {rows === null ? (
        <p className="muted">Loading…</p>
      ) : rows.length === 0 ? (
        <p className="muted">
          {query !== ""
            ? `No ${kind} match “${query}”.`
            : tab === "pending"
              ? mentor.autoApprove
                ? "Followers are approved automatically."
                : "No requests waiting."
              : `No followers yet. Share your handle @${mentor.handle} with your audience.`}
        </p>
      ) : (
        <ul className="community-list">
          {rows.map((r) => (
            <li key={r.userId}>
              <span>{r.name}</span>{" "}
              <span className="muted small">
                {tab === "pending" ? "Asked " : "Since "}
                {formatTime(r.approvedAt ?? r.requestedAt ?? "")}
              </span>
              {tab === "pending" ? (
                <>
                  <button type="button" onClick={() => void act(() => mentorApi.mentorApproveFollower(cloud, r.userId))}>
                    Approve
                  </button>
                  <button type="button" title="Decline the request" onClick={() => void act(() => mentorApi.mentorRemoveFollower(cloud, r.userId))}>
                    Decline
                  </button>
                </>
              ) : (
                <button type="button" title="Remove this follower" onClick={() => void act(() => mentorApi.mentorRemoveFollower(cloud, r.userId))}>
                  Remove
                </button>
              )}
            </li>
          ))}
        </ul>
      )}
      {rows !== null && rows.length > 0 && (
        <p className="muted small">
          Showing {rows.length} of {total}{" "}
          {rows.length < total && (
            <button type="button" disabled={loadingMore} onClick={() => void more()}>
              {loadingMore ? "Loading…" : "Load more"}
            </button>
          )}
        </p>
      )}
    </section>
  );
}

/** Follows a mentor by handle; says whether the follow waits for the mentor's approval. */
export function FollowForm({ feed }: { feed: FollowStore }) {
  const [handle, setHandle] = useState("");
  const [busy, setBusy] = useState(false);
  const [outcome, setOutcome] = useState<{ ok: boolean; text: string } | null>(null);
  const follow = async (e: SyntheticEvent) => {
    e.preventDefault();
    setBusy(true);
    setOutcome(null);
    try {
      const mentor = await feed.getState().follow(handle);
      setHandle("");
      setOutcome({
        ok: true,
        text: mentor.status === "pending" ? `Asked to follow @${mentor.handle}. You’ll see their analysis once they approve.` : `Following @${mentor.handle}.`,
      });
    } catch (err) {
      setOutcome({ ok: false, text: cleanCloudError(err) });
    } finally {
      setBusy(false);
    }
  };
  return (
    <form className="follow-form" onSubmit={(e) => void follow(e)} data-testid="follow-form">
      <span className="row">
        @
        <input
          aria-label="Mentor handle to follow"
          placeholder="Mentor handle"
          maxLength={40}
          value={handle}
          onChange={(e) => setHandle(e.target.value.replace(/\s/g, ""))}
        />
        <button type="submit" disabled={busy || cleanHandle(handle) === ""}>
          {busy ? <span className="spinner" aria-label="Following…" /> : "Follow"}
        </button>
      </span>
      {outcome !== null && (
        <p className={outcome.ok ? "muted small" : "error"} role="status">
          {outcome.text}
        </p>
      )}
    </form>
  );
}

/** The chart toolbar's "Mentors" button and its pop-over of the followed mentors, signed in only. */
export function MentorsPopover({ symbol }: { symbol: string }) {
  const signedIn = useTerminal((s) => s.cloudStatus?.connected === true);
  const poller = windowFeed();
  if (!signedIn || poller === null) return null;
  return <MentorsButton feed={poller.store} symbol={symbol} />;
}

function MentorsButton({ feed, symbol }: { feed: FollowStore; symbol: string }) {
  const [open, setOpen] = useState(false);
  const anchor = useRef<HTMLButtonElement>(null);
  const state = useStore(feed, (s) => s);
  const close = useCallback(() => setOpen(false), []);
  const showing = state.following.some((m) => {
    const entry = state.feeds.get(m.mentorId);
    return state.visible.has(m.mentorId) && (entry?.sharing ?? m.sharing) && mentorDrawingCount(entry, symbol) > 0;
  });
  return (
    <>
      <button type="button" ref={anchor} title="Mentors you follow: show their analysis on this chart" aria-expanded={open} onClick={() => setOpen((o) => !o)} data-testid="mentors-button">
        Mentors
        {showing && <span className="live-dot" role="img" aria-label="showing on this chart" />}
      </button>
      {open && (
        <Popover anchor={anchor} onClose={close} label="Mentors" testId="mentors-popover">
          <h3>Mentors</h3>
          {state.following.length === 0 ? (
            <p className="muted">{state.status === "loading" ? "Loading…" : "Follow a mentor by their handle to see their analysis live on your charts. It’s free."}</p>
          ) : (
            state.following.map((m) => <MentorRow key={m.mentorId} feed={feed} mentor={m} symbol={symbol} />)
          )}
          {state.feedError !== null && <p className="error">Can’t update mentor drawings: {state.feedError}</p>}
          <FollowForm feed={feed} />
          <p className="muted small">Manage the mentors you follow in the Community tab.</p>
        </Popover>
      )}
    </>
  );
}

/** One followed mentor: shown on charts or not, and what of theirs the chart's symbol has. */
export function MentorRow({ feed, mentor, symbol }: { feed: FollowStore; mentor: FollowedMentor; symbol: string }) {
  const visible = useStore(feed, (s) => s.visible.has(mentor.mentorId));
  const entry = useStore(feed, (s) => s.feeds.get(mentor.mentorId));
  const pending = mentor.status === "pending";
  const sharing = entry?.sharing ?? mentor.sharing;
  const count = mentorDrawingCount(entry, symbol);
  const note = pending
    ? "Waiting for approval"
    : !sharing
      ? "Not sharing right now"
      : visible && entry === undefined
        ? "Loading…"
        : count === 0
          ? `Nothing on ${symbol}`
          : `${count} ${count === 1 ? "drawing" : "drawings"} on ${symbol}`;
  return (
    <div className="mentor-row" data-testid="mentor-row">
      <button
        type="button"
        aria-pressed={visible}
        disabled={pending}
        title={visible ? "Hide on charts" : "Show on charts"}
        onClick={() => feed.getState().setVisible(mentor.mentorId, !visible)}
      >
        {visible ? "Hide" : "Show"}
        <span className="sr-only"> @{mentor.handle} on charts</span>
      </button>
      <b>@{mentor.handle}</b> <span>{mentor.displayName}</span> <span className="muted small">{note}</span>
    </div>
  );
}

function FollowingColumn({ feed }: { feed: FollowStore }) {
  const state = useStore(feed, (s) => s);
  const symbol = useTerminal((s) => s.activeSymbol);
  const [unfollowError, setUnfollowError] = useState<string | null>(null);
  return (
    <section className="community-col" aria-label="Following">
      <h3>Following</h3>
      {state.status === "error" && state.error !== null && <p className="error">{state.error}</p>}
      {unfollowError !== null && <p className="error">{unfollowError}</p>}
      {state.following.length === 0 ? (
        <p className="muted">{state.status === "loading" ? "Loading…" : "You don’t follow anyone yet. Ask your mentor for their handle and follow them here."}</p>
      ) : (
        state.following.map((m) => (
          <div key={m.mentorId} className="row">
            <MentorRow feed={feed} mentor={m} symbol={symbol} />
            <button
              type="button"
              title={m.status === "pending" ? "Cancel the request" : `Stop following @${m.handle}`}
              onClick={() => {
                setUnfollowError(null);
                feed
                  .getState()
                  .unfollow(m.mentorId)
                  .catch((e: unknown) => setUnfollowError(cleanCloudError(e)));
              }}
            >
              {m.status === "pending" ? "Cancel" : "Unfollow"}
            </button>
          </div>
        ))
      )}
      <FollowForm feed={feed} />
    </section>
  );
}

function SignedInCommunity({ cloud, profile, feed, view: shown }: { cloud: CloudFacade; profile: MentorProfileStore; feed: FollowStore; view: CommunityView }) {
  const state = useStore(profile, (s) => s);
  const [editing, setEditing] = useState(false);
  if (state.status === "error") {
    return (
      <div>
        <p className="error">{state.error}</p>
        <button type="button" onClick={() => void state.refresh()}>
          Retry
        </button>
      </div>
    );
  }
  if (state.status !== "ready" || state.view === null) return <p className="muted">Loading…</p>;
  const view = state.view;
  const mentor = view.mentor;
  return (
    <div className="community-columns">
      <section className="community-col" aria-label="Mentor profile">
        <h3>Mentor profile</h3>
        {mentor === null || editing ? (
          <ProfileForm cloud={cloud} profile={profile} view={view} onSaved={() => setEditing(false)} {...(editing ? { onCancel: () => setEditing(false) } : {})} />
        ) : (
          <ProfileSummary profile={profile} mentor={mentor} shared={shown.sharedDrawings} onEdit={() => setEditing(true)} />
        )}
      </section>
      {mentor !== null && <FollowersColumn cloud={cloud} mentor={mentor} formatTime={shown.formatTime} onChanged={() => void state.refresh(true)} />}
      <FollowingColumn feed={feed} />
    </div>
  );
}

/** What the tab shows of the chart: the drawings marked shared on this device, and times in the display zone. */
export interface CommunityView {
  sharedDrawings: number;
  formatTime: (iso: string) => string;
}

const asSent = (iso: string) => iso;

export function CommunityTab({ sharedDrawings = 0, formatTime = asSent }: Partial<CommunityView>) {
  const cloud = useTerminal((s) => s.cloud);
  const account = useTerminal((s) => (s.cloudStatus?.connected === true ? (s.cloudStatus.email ?? null) : null));
  const poller = windowFeed();
  const profile = windowMentorProfile();
  if (cloud === null || account === null || poller === null || profile === null) {
    return (
      <div className="community-tab empty" data-testid="community-tab">
        <p>
          Mentor sharing lives in Varnello Cloud. Use <b>Cloud sign in</b> in the top bar to share your chart analysis with followers.
        </p>
      </div>
    );
  }
  return (
    <div className="community-tab" data-testid="community-tab">
      <SignedInCommunity key={account} cloud={cloud} profile={profile} feed={poller.store} view={{ sharedDrawings, formatTime }} />
    </div>
  );
}


