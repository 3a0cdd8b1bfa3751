// The signed-in trader's own mentor profile, one store per window: the Community tab edits it, and
// the chart shows its share buttons and shared badges only while there is a profile to share to.

import { useStore } from "zustand";
import { createStore, type StoreApi } from "zustand/vanilla";
import { cleanCloudError, type CloudFacade } from "../terminal/cloudFacade";
import type { TerminalStore } from "../terminal/store";
import { SIGN_IN_FIRST, type LoadStatus } from "./followStore";
import { mentorApi, type MentorView } from "./mentorApi";

export interface MentorProfileState {
  status: LoadStatus;
  /** The e-mail the view belongs to. */
  account: string | null;
  view: MentorView | null;
  error: string | null;
}

export interface MentorProfileActions {
  /** Reads the profile again; `quiet` keeps what is shown until the answer comes. */
  refresh(quiet?: boolean): Promise<void>;
  /** Saves the profile's fields; the answer becomes the view. */
  save(fields: Record<string, unknown>): Promise<void>;
  remove(): Promise<void>;
}

export type MentorProfileStore = StoreApi<MentorProfileState & MentorProfileActions>;

const SIGNED_OUT: MentorProfileState = { status: "signed-out", account: null, view: null, error: null };

/** True while the signed-in trader has a mentor profile. */
export function hasMentorProfile(s: MentorProfileState): boolean {
  return s.account !== null && s.status === "ready" && s.view?.mentor != null;
}

/** The profile store over the facade; `account` is the signed-in e-mail or null. */
export function createMentorProfileStore(cloud: CloudFacade, account: () => string | null): MentorProfileStore {
  const store: MentorProfileStore = createStore<MentorProfileState & MentorProfileActions>()(() => ({
    ...SIGNED_OUT,
    async refresh(quiet = false) {
      const email = account();
      if (email === null) {
        store.setState(SIGNED_OUT);
        return;
      }
      const shown = store.getState();
      if (!quiet || shown.account !== email || shown.status !== "ready") store.setState({ status: "loading", account: email, view: null, error: null });
      try {
        const view = await mentorApi.mentorGet(cloud);
        if (store.getState().account === email) store.setState({ status: "ready", view, error: null });
      } catch (e) {
        if (store.getState().account === email) store.setState({ status: "error", view: null, error: cleanCloudError(e) });
      }
    },
    async save(fields) {
      const email = account();
      if (email === null) throw new Error(SIGN_IN_FIRST);
      let view: MentorView;
      try {
        view = await mentorApi.mentorSave(cloud, fields);
      } catch (e) {
        throw new Error(cleanCloudError(e), { cause: e });
      }
      if (account() === email) store.setState({ status: "ready", account: email, view, error: null });
    },
    async remove() {
      try {
        await mentorApi.mentorDelete(cloud);
      } catch (e) {
        throw new Error(cleanCloudError(e), { cause: e });
      }
      const view = store.getState().view;
      if (view !== null) store.setState({ view: { ...view, mentor: null } });
    },
  }));
  return store;
}

/**
 * Refreshes the store whenever the signed-in state or e-mail changes, unless it is already
 * loading or ready for that account. Returns the undo.
 */
export function followSignIn(profile: MentorProfileStore, account: () => string | null, subscribe: (listener: () => void) => () => void): () => void {
  const sync = () => {
    const email = account();
    const s = profile.getState();
    if (email === null ? s.status === "signed-out" : s.account === email && (s.status === "loading" || s.status === "ready")) return;
    void s.refresh();
  };
  sync();
  return subscribe(sync);
}

let current: MentorProfileStore | null = null;

/** This window's profile store, once started. */
export function windowMentorProfile(): MentorProfileStore | null {
  return current;
}

/** The signed-in e-mail of the window's store, or null. */
export function signedInEmail(store: TerminalStore): string | null {
  const s = store.getState().cloudStatus;
  return s?.connected === true && s.email !== undefined ? s.email : null;
}

/** Starts this window's profile store, kept in step with the sign-in. Returns the undo. */
export function startMentorProfile(store: TerminalStore): () => void {
  const cloud = store.getState().cloud;
  if (cloud === null) return () => undefined;
  const profile = createMentorProfileStore(cloud, () => signedInEmail(store));
  current = profile;
  const stop = followSignIn(profile, () => signedInEmail(store), (l) => store.subscribe(l));
  return () => {
    stop();
    if (current === profile) current = null;
  };
}

const NONE: MentorProfileStore = createStore<MentorProfileState & MentorProfileActions>()(() => ({
  ...SIGNED_OUT,
  refresh: () => Promise.resolve(),
  save: () => Promise.reject(new Error(SIGN_IN_FIRST)),
  remove: () => Promise.resolve(),
}));

/** Whether the chart may offer sharing: the window's profile store says there is a profile. */
export function useHasMentorProfile(): boolean {
  return useStore(current ?? NONE, hasMentorProfile);
}
