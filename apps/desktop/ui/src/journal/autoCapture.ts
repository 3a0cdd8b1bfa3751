// Entry and exit pictures taken by themselves: the main window saves its chart to a trade's
// journal a moment after a position opens and after it closes, when the chart shows that
// symbol, for the live account and for the running backtest. The setting is read once per
// window; positions already open when the account or session is first seen are never taken
// as entries.

import { useSyncExternalStore } from "react";
import type { BacktestState } from "../backtest";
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
  backtestEntryMs: 400,
  backtestExitMs: 500,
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

/** "Entry #12 · Backtest". */
export function backtestCaptionNote(kind: "entry" | "exit", id: number): string {
  return `${kind === "entry" ? "Entry" : "Exit"} #${id} · Backtest`;
}

type CaptureKind = ShotKind & ("entry" | "exit");

/** The pending timers and the chain that stores one picture after the other, for one service. */
function captureRunner(deps: CaptureDeps, failure: string) {
  const timers = new Set<unknown>();
  let chain: Promise<void> = Promise.resolve();
  let stopped = false;
  return {
    get stopped() {
      return stopped;
    },
    after(ms: number, fn: () => void) {
      const handle = deps.setTimer(() => {
        timers.delete(handle);
        fn();
      }, ms);
      timers.add(handle);
    },
    /** Encodes and stores the picture after every earlier one; a failure only reaches the console. */
    keep(canvas: HTMLCanvasElement, save: (image: Blob) => Promise<unknown>) {
      chain = chain
        .then(async () => {
          // The store announces the new picture on the journal's change channel.
          await save(await deps.encode(canvas));
        })
        .catch((e: unknown) => console.error(failure, e));
    },
    stop() {
      stopped = true;
      for (const t of timers) deps.clearTimer(t);
      timers.clear();
    },
  };
}

/** The positions opened and closed since the baseline, by id with their symbols. */
function positionChanges(baseline: ReadonlyMap<number, string>, current: ReadonlyMap<number, string>) {
  return {
    opened: [...current].filter(([id]) => !baseline.has(id)),
    closed: [...baseline].filter(([id]) => !current.has(id)),
  };
}

/** Starts the live account's captures; the answer stops them. */
export function startLiveAutoCapture(store: TerminalStore, deps: CaptureDeps = windowCaptureDeps): () => void {
  let followed: number | null = null;
  let baseline = new Map<number, string>();
  let ready = false;
  let heldAtChange: PositionItem[] | null = null;
  let deadline = 0;
  const run = captureRunner(deps, "Journal screenshot not saved:");

  const capture = (kind: CaptureKind, account: number, ticket: number, symbol: string) => {
    if (run.stopped) return;
    const s = store.getState();
    if (s.activeSymbol !== symbol || deps.replayActive(store)) return;
    const simulated = s.transport !== null && s.transport.kind === MOCK_KIND;
    const canvas = deps.snapshot({ symbol, timeframe: s.timeframe, note: liveCaptionNote(kind, ticket, simulated) });
    if (canvas === null) return;
    run.keep(canvas, (image) => deps.save({ scope: "live", account }, ticket, kind, image));
  };

  const schedule = (kind: CaptureKind, account: number, ticket: number, symbol: string) => {
    if (store.getState().activeSymbol !== symbol || !getAutoCapture()) return;
    run.after(kind === "entry" ? CAPTURE_TIMES.liveEntryMs : CAPTURE_TIMES.liveExitMs, () => {
      const s = store.getState();
      if (!getAutoCapture() || deps.replayActive(store) || s.cloud === null || s.cloudStatus?.connected !== true) return;
      deps.whenIdle(() => capture(kind, account, ticket, symbol));
    });
  };

  const check = (s: TerminalState) => {
    if (run.stopped) return;
    const account = bridgeLive(s) ? s.bridgeStatus.accountLogin : null;
    if (account !== followed) {
      followed = account;
      ready = false;
      heldAtChange = s.positions;
      deadline = deps.now() + CAPTURE_TIMES.freshListMs;
      // Without a fresh list by the deadline, what is held then becomes the baseline.
      if (account !== null) run.after(CAPTURE_TIMES.freshListMs, () => check(store.getState()));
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
    const { opened, closed } = positionChanges(baseline, current);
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
    run.stop();
    unsubscribe();
  };
}

/** What the backtest captures read of the window's backtest store. */
export interface CaptureSessions {
  getState(): Pick<BacktestState, "session" | "account">;
  subscribe(listener: (next: Pick<BacktestState, "session" | "account">, prev: Pick<BacktestState, "session" | "account">) => void): () => void;
}

/**
 * Starts the running backtest's captures: the same pattern on the backtest account, with shorter
 * delays, no cloud needed, and the session's positions at its start taken as they are.
 */
export function startBacktestAutoCapture(store: TerminalStore, sessions: CaptureSessions, deps: CaptureDeps = windowCaptureDeps): () => void {
  let followed: string | null = null;
  let baseline = new Map<number, string>();
  const run = captureRunner(deps, "Backtest journal screenshot not saved:");
  const positionsOf = (b: Pick<BacktestState, "session" | "account">) => {
    const symbol = b.session?.symbol ?? "";
    return new Map((b.account?.positions ?? []).map((p) => [p.id, symbol]));
  };

  const capture = (kind: CaptureKind, session: string, id: number, symbol: string) => {
    if (run.stopped || !deps.replayActive(store)) return;
    const s = store.getState();
    if (s.activeSymbol !== symbol || sessions.getState().session?.id !== session) return;
    const canvas = deps.snapshot({ symbol, timeframe: s.timeframe, note: backtestCaptionNote(kind, id) });
    if (canvas === null) return;
    run.keep(canvas, (image) => deps.save({ scope: "backtest", session }, id, kind, image));
  };

  const schedule = (kind: CaptureKind, session: string, id: number, symbol: string) => {
    if (store.getState().activeSymbol !== symbol || !getAutoCapture()) return;
    run.after(kind === "entry" ? CAPTURE_TIMES.backtestEntryMs : CAPTURE_TIMES.backtestExitMs, () => {
      if (getAutoCapture()) deps.whenIdle(() => capture(kind, session, id, symbol));
    });
  };

  const check = (b: Pick<BacktestState, "session" | "account">) => {
    if (run.stopped) return;
    const session = b.session?.id ?? null;
    if (session !== followed) {
      // A new session, or none: what it holds now is where it starts.
      followed = session;
      baseline = positionsOf(b);
      return;
    }
    if (session === null) return;
    const current = positionsOf(b);
    const { opened, closed } = positionChanges(baseline, current);
    if (opened.length === 0 && closed.length === 0) return;
    baseline = current;
    for (const [id, symbol] of opened) schedule("entry", session, id, symbol);
    for (const [id, symbol] of closed) schedule("exit", session, id, symbol);
  };

  check(sessions.getState());
  const unsubscribe = sessions.subscribe((next, prev) => {
    if (next.session?.id !== prev.session?.id || next.account?.positions !== prev.account?.positions) check(next);
  });
  return () => {
    run.stop();
    unsubscribe();
  };
}
