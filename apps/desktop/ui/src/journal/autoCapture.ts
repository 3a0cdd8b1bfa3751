// Entry and exit pictures taken by themselves: the main window saves its chart to a trade's
// journal a moment after a position opens and after it closes, when the chart shows that
// symbol. The setting is read once per window; positions already open when the account is
// first seen are never taken as entries.

import { useSyncExternalStore } from "react";
import { framedSnapshot } from "../chart";
import { isActivePhase, replayOf } from "../replay";
import { MOCK_KIND } from "../terminal/mock/mockTransport";
import type { PositionItem } from "../terminal/protocol";
import { readStorage, writeStorage } from "../terminal/storage";
import type { TerminalState, TerminalStore } from "../terminal/store";
import { bridgeLive } from "../terminal/store";
import { encodeJournalImage } from "./encode";
import { saveShot, type ShotKind } from "./shotStore";

export const AUTO_CAPTURE_KEY = "varnello:journal:auto-capture";

export const CAPTURE_TIMES = {
  liveEntryMs: 1200,
  liveExitMs: 1500,
  freshListMs: 4000,
  idleTimeoutMs: 2000,
} as const;

// ---- the setting --------------------------------------------------------------------------------

let autoCapture: boolean | null = null;
const listeners = new Set<() => void>();

function readSetting(): boolean {
  autoCapture ??= readStorage(AUTO_CAPTURE_KEY) !== "off";
  return autoCapture;
}

export function getAutoCapture(): boolean {
  return readSetting();
}

export function setAutoCapture(on: boolean): void {
  autoCapture = on;
  writeStorage(AUTO_CAPTURE_KEY, on ? "on" : "off");
  for (const l of listeners) l();
}

/** For tests: forget the value read, as a new window would. */
export function resetAutoCaptureForTests(): void {
  autoCapture = null;
}

export function useAutoCapture(): [boolean, (on: boolean) => void] {
  const on = useSyncExternalStore(
    (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    readSetting,
  );
  return [on, setAutoCapture];
}

// ---- the live service ----------------------------------------------------------------------------

/** What a capture needs of the window, replaceable in tests. */
export interface CaptureDeps {
  snapshot: (caption: { symbol: string; timeframe: string; note?: string }) => HTMLCanvasElement | null;
  encode: (canvas: HTMLCanvasElement) => Promise<Blob>;
  save: typeof saveShot;
  replayActive: (store: TerminalStore) => boolean;
  whenIdle: (fn: () => void) => void;
  setTimer: (fn: () => void, ms: number) => unknown;
  clearTimer: (handle: unknown) => void;
  now: () => number;
}

function idle(fn: () => void): void {
  if (typeof requestIdleCallback === "function") requestIdleCallback(() => fn(), { timeout: CAPTURE_TIMES.idleTimeoutMs });
  else setTimeout(fn, 0);
}

export const windowCaptureDeps: CaptureDeps = {
  snapshot: (caption) => framedSnapshot(caption),
  encode: encodeJournalImage,
  save: saveShot,
  replayActive: (store) => isActivePhase(replayOf(store).store.getState().phase),
  whenIdle: idle,
  setTimer: (fn, ms) => setTimeout(fn, ms),
  clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  now: () => Date.now(),
};

/** "Entry #123", with " · Simulator" on the simulated bridge. */
export function liveCaptionNote(kind: "entry" | "exit", ticket: number, simulated: boolean): string {
  return [`${kind === "entry" ? "Entry" : "Exit"} #${ticket}`, simulated ? "Simulator" : ""].filter((p) => p !== "").join(" · ");
}

/** Starts the live account's captures; the answer stops them. */
export function startLiveAutoCapture(store: TerminalStore, deps: CaptureDeps = windowCaptureDeps): () => void {
  let followed: number | null = null;
  let baseline = new Map<number, string>();
  let ready = false;
  let heldAtChange: PositionItem[] | null = null;
  let deadline = 0;
  let stopped = false;
  const timers = new Set<unknown>();
  let chain: Promise<void> = Promise.resolve();

  const capture = (kind: ShotKind & ("entry" | "exit"), account: number, ticket: number, symbol: string) => {
    if (stopped) return;
    const s = store.getState();
    if (s.activeSymbol !== symbol || deps.replayActive(store)) return;
    const simulated = s.transport !== null && s.transport.kind === MOCK_KIND;
    const canvas = deps.snapshot({ symbol, timeframe: s.timeframe, note: liveCaptionNote(kind, ticket, simulated) });
    if (canvas === null) return;
    chain = chain
      .then(async () => {
        const image = await deps.encode(canvas);
        // The store announces the new picture on the journal's change channel.
        await deps.save({ scope: "live", account }, ticket, kind, image);
      })
      .catch((e: unknown) => console.error("Journal screenshot not saved:", e));
  };

  const schedule = (kind: "entry" | "exit", account: number, ticket: number, symbol: string) => {
    if (store.getState().activeSymbol !== symbol || !getAutoCapture()) return;
    const handle = deps.setTimer(
      () => {
        timers.delete(handle);
        const s = store.getState();
        if (!getAutoCapture() || deps.replayActive(store) || s.cloud === null || s.cloudStatus?.connected !== true) return;
        deps.whenIdle(() => capture(kind, account, ticket, symbol));
      },
      kind === "entry" ? CAPTURE_TIMES.liveEntryMs : CAPTURE_TIMES.liveExitMs,
    );
    timers.add(handle);
  };

  const check = (s: TerminalState) => {
    if (stopped) return;
    const account = bridgeLive(s) ? s.bridgeStatus.accountLogin : null;
    if (account !== followed) {
      followed = account;
      ready = false;
      heldAtChange = s.positions;
      deadline = deps.now() + CAPTURE_TIMES.freshListMs;
      if (account !== null) {
        // Without a fresh list by the deadline, what is held then becomes the baseline.
        const handle = deps.setTimer(() => {
          timers.delete(handle);
          check(store.getState());
        }, CAPTURE_TIMES.freshListMs);
        timers.add(handle);
      }
    }
    if (account === null) return;
    if (!ready) {
      // Wait for the bridge's fresh list of the new account, but not for ever.
      if (s.positions === heldAtChange && deps.now() < deadline) return;
      baseline = new Map(s.positions.map((p) => [p.ticket, p.symbol]));
      ready = true;
      return;
    }
    const current = new Map(s.positions.map((p) => [p.ticket, p.symbol]));
    const opened = [...current].filter(([t]) => !baseline.has(t));
    const closed = [...baseline].filter(([t]) => !current.has(t));
    if (opened.length === 0 && closed.length === 0) return;
    baseline = current;
    for (const [ticket, symbol] of opened) schedule("entry", account, ticket, symbol);
    for (const [ticket, symbol] of closed) schedule("exit", account, ticket, symbol);
  };

  check(store.getState());
  const unsubscribe = store.subscribe((next, prev) => {
    if (next.positions !== prev.positions || next.bridgeStatus !== prev.bridgeStatus || next.connectionState !== prev.connectionState) check(next);
  });
  return () => {
    stopped = true;
    unsubscribe();
    for (const t of timers) deps.clearTimer(t);
    timers.clear();
  };
}
