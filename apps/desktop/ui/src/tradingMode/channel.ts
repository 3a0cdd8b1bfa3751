// The backtest channel between the windows. Only the main window runs the replay and the
// backtest; it sends their state to the others at most every 120 ms, and runs the trade
// commands and rule changes they send it. The others mirror that state and wait up to 5 s for
// the answer to each command.

import type { FrontendToBridgeCommand } from "../terminal/protocol";
import { OFF_MIRROR, modeMirror, readModeMirror, sameMirror, type ModeMirror } from "./mirror";

export const BACKTEST_CHANNEL = "varnello:backtest";
export const STATE_INTERVAL_MS = 120;
export const RESULT_WAIT_MS = 5000;

export const CHANNEL_TEXTS = {
  refused: "The backtest refused that.",
  unreachable: "This window cannot reach the backtest.",
  noAnswer: "The main window did not answer. Is the backtest still running?",
} as const;

/** The main window's replay, as the mirror reads it. */
export interface ReplayLink {
  get(): { phase: string; symbol: string | null; timeframe: string | null; cursor: number | null };
  subscribe(listener: () => void): () => void;
}

/** The parts of the backtest store that the other windows mirror. */
export interface BacktestState {
  session: unknown;
  account: unknown;
  error: string | null;
  warnings: unknown;
  settings: unknown;
  rules: unknown;
}

/** A change of the backtest rules: of the risk rules or of the discipline rules. */
export type RulesPatch = { risk: unknown } | { discipline: unknown };

/** This window's backtest store, as the channel uses it. */
export interface BacktestLink {
  get(): BacktestState;
  subscribe(listener: () => void): () => void;
  /** Whether the backtest took the command; when not, its `error` says why. */
  runCommand(command: FrontendToBridgeCommand): boolean | Promise<boolean>;
  setRules(patch: RulesPatch): void;
  /**
   * The main window's state in a window that only mirrors it; `rules` left out when the
   * message had none. The store reads each record field by field.
   */
  mirror(state: Omit<BacktestState, "rules"> & { rules?: unknown }): void;
}

export interface ChannelSetup {
  /** This is the main window, which runs the backtest. */
  main: boolean;
  backtest: BacktestLink;
  /** The main window's replay; other windows have none. */
  replay?: ReplayLink;
}

const MIRRORED: readonly (keyof BacktestState)[] = ["account", "session", "error", "warnings", "settings", "rules"];

let channel: BroadcastChannel | null | undefined;
let role: { main: boolean; backtest: BacktestLink } | null = null;
const waiting = new Map<string, { timer: ReturnType<typeof setTimeout>; resolve: (error: string | null) => void }>();

/** The window's channel, opened on first use and kept; null where there is none. */
function backtestChannel(): BroadcastChannel | null {
  if (channel === undefined) {
    try {
      channel = typeof BroadcastChannel === "undefined" ? null : new BroadcastChannel(BACKTEST_CHANNEL);
    } catch {
      channel = null;
    }
  }
  return channel;
}

function post(message: Record<string, unknown>): void {
  try {
    backtestChannel()?.postMessage(message);
  } catch {
    // A message that cannot go is dropped: the next state message carries the news.
  }
}

/** "{ms in base 36}-{six base-36 characters}". */
export function commandId(): string {
  const random = Math.floor(Math.random() * 36 ** 6).toString(36).padStart(6, "0");
  return `${Date.now().toString(36)}-${random}`;
}

async function runHere(backtest: BacktestLink, command: FrontendToBridgeCommand): Promise<string | null> {
  try {
    if (await backtest.runCommand(command)) return null;
  } catch (e) {
    return e instanceof Error && e.message !== "" ? e.message : CHANNEL_TEXTS.refused;
  }
  return backtest.get().error ?? CHANNEL_TEXTS.refused;
}

/** Runs a trade command in the backtest: null when it was taken, else why not. */
export function runBacktestCommand(command: FrontendToBridgeCommand): Promise<string | null> {
  if (role?.main) return runHere(role.backtest, command);
  if (backtestChannel() === null) return Promise.resolve(CHANNEL_TEXTS.unreachable);
  const id = commandId();
  return new Promise((resolve) => {
    const timer = setTimeout(() => {
      waiting.delete(id);
      resolve(CHANNEL_TEXTS.noAnswer);
    }, RESULT_WAIT_MS);
    waiting.set(id, { timer, resolve });
    post({ type: "command", id, cmd: command });
  });
}

/** Changes the backtest rules: here in the main window, through the channel elsewhere. */
export function sendBacktestRules(patch: RulesPatch): void {
  if (role?.main) role.backtest.setRules(patch);
  else post({ type: "rules", patch });
}

function readRulesPatch(value: unknown): RulesPatch | null {
  if (typeof value !== "object" || value === null) return null;
  if ("risk" in value) return { risk: value.risk };
  if ("discipline" in value) return { discipline: value.discipline };
  return null;
}

function setupMain(backtest: BacktestLink, replay: ReplayLink | undefined): () => void {
  let lastSent = -Infinity;
  let scheduled: ReturnType<typeof setTimeout> | null = null;
  const sendState = () => {
    scheduled = null;
    lastSent = Date.now();
    const s = backtest.get();
    post({ type: "state", snapshot: { mode: modeMirror.getState(), session: s.session, account: s.account, error: s.error, warnings: s.warnings, settings: s.settings, rules: s.rules } });
  };
  const schedule = () => {
    if (scheduled !== null) return;
    scheduled = setTimeout(sendState, Math.max(0, STATE_INTERVAL_MS - (Date.now() - lastSent)));
  };

  const followReplay = () => {
    if (replay === undefined) return;
    const r = replay.get();
    const next: ModeMirror = { active: r.phase !== "off", phase: r.phase, symbol: r.symbol, timeframe: r.timeframe, cursor: r.cursor };
    if (sameMirror(next, modeMirror.getState())) return;
    modeMirror.setState(next, true);
    schedule();
  };
  let seen = backtest.get();
  const followBacktest = () => {
    const now = backtest.get();
    const changed = MIRRORED.some((k) => now[k] !== seen[k]);
    seen = now;
    if (changed) schedule();
  };

  const onMessage = (event: MessageEvent) => {
    const m = event.data as { type?: unknown; id?: unknown; cmd?: unknown; patch?: unknown } | null;
    if (typeof m !== "object" || m === null) return;
    if (m.type === "hello") {
      if (scheduled !== null) clearTimeout(scheduled);
      sendState();
    } else if (m.type === "rules") {
      const patch = readRulesPatch(m.patch);
      if (patch !== null) backtest.setRules(patch);
    } else if (m.type === "command" && typeof m.id === "string" && typeof m.cmd === "object" && m.cmd !== null) {
      const id = m.id;
      // The command is checked where it runs, as every command of the trading screens is.
      void runHere(backtest, m.cmd as FrontendToBridgeCommand).then((error) => post({ type: "result", id, error }));
    }
  };

  followReplay();
  const stopReplay = replay?.subscribe(followReplay);
  const stopBacktest = backtest.subscribe(followBacktest);
  const ch = backtestChannel();
  ch?.addEventListener("message", onMessage);
  sendState();
  return () => {
    stopReplay?.();
    stopBacktest();
    ch?.removeEventListener("message", onMessage);
    if (scheduled !== null) clearTimeout(scheduled);
  };
}

function setupOther(backtest: BacktestLink): () => void {
  const onMessage = (event: MessageEvent) => {
    const m = event.data as { type?: unknown; id?: unknown; error?: unknown; snapshot?: unknown } | null;
    if (typeof m !== "object" || m === null) return;
    if (m.type === "state" && typeof m.snapshot === "object" && m.snapshot !== null) {
      const s = m.snapshot as Record<string, unknown>;
      const mode = readModeMirror(s["mode"]);
      if (mode !== null && !sameMirror(mode, modeMirror.getState())) modeMirror.setState(mode, true);
      const error = typeof s["error"] === "string" ? s["error"] : null;
      backtest.mirror({ session: s["session"], account: s["account"], error, warnings: s["warnings"], settings: s["settings"], ...("rules" in s ? { rules: s["rules"] } : {}) });
    } else if (m.type === "result" && typeof m.id === "string") {
      const w = waiting.get(m.id);
      if (w === undefined) return;
      clearTimeout(w.timer);
      waiting.delete(m.id);
      // Only null means taken: anything else that is not a message is a refusal.
      w.resolve(m.error === null ? null : typeof m.error === "string" ? m.error : CHANNEL_TEXTS.refused);
    }
  };
  const ch = backtestChannel();
  ch?.addEventListener("message", onMessage);
  post({ type: "hello" });
  return () => ch?.removeEventListener("message", onMessage);
}

/** Joins this window to the channel; answers the function that leaves it. Called once per window. */
export function setupBacktestChannel(setup: ChannelSetup): () => void {
  role = { main: setup.main, backtest: setup.backtest };
  const stop = setup.main ? setupMain(setup.backtest, setup.replay) : setupOther(setup.backtest);
  return () => {
    stop();
    role = null;
    modeMirror.setState(OFF_MIRROR, true);
    for (const [id, w] of waiting) {
      clearTimeout(w.timer);
      waiting.delete(id);
      w.resolve(CHANNEL_TEXTS.noAnswer);
    }
  };
}

/** Closes the window's channel: tests start each case with a fresh one. */
export function closeBacktestChannelForTests(): void {
  channel?.close();
  channel = undefined;
}
