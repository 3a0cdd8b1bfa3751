// The replay: the main chart's history played bar by bar from a point the trader picks, and
// the clock of the backtests. The store holds what the screens show; the run, outside it,
// holds the bars, the minutes under them and the play timer.

import { createStore, type StoreApi } from "zustand/vanilla";
import { errorText } from "../terminal/errors";
import { TIMEFRAME_SECONDS, type OhlcvBar, type Timeframe } from "../terminal/protocol";
import type { TerminalStore } from "../terminal/storeState";
import { HISTORY_PAGE_BARS, isCancelled, loadHistoryPage, mergeBars, type HistoryTransport } from "./history";
import { M1_STEP, advanceCursor, barEnd, firstFrom, frameAt, indexAt, stepCursor, visibleBars, type Frame } from "./frame";

export type ReplayPhase = "off" | "picking" | "loading" | "ready" | "ended";

export interface ReplayState {
  phase: ReplayPhase;
  playing: boolean;
  speed: number;
  cursor: number | null;
  runId: number;
  symbol: string | null;
  timeframe: Timeframe | null;
  visible: OhlcvBar[];
  note: string | null;
  error: string | null;
}

export const REPLAY_SPEEDS: readonly { value: number; label: string }[] = [
  { value: 0.1, label: "1 bar / 10s" },
  { value: 0.33, label: "1 bar / 3s" },
  { value: 1, label: "1 bar / s" },
  { value: 3, label: "3 bars / s" },
  { value: 10, label: "10 bars / s" },
];

export const PLAY_INTERVAL_MS = 50;
export const MAX_FRAME_MS = 250;
export const VISIBLE_WRITE_EVERY = 25;
export const BARS_AHEAD = 200;
export const M1_AHEAD_SEC = 21_600;
export const M1_BACK_PAGES = 15;
const M1_PAGE_SPAN = HISTORY_PAGE_BARS * M1_STEP;

export const NO_BRIDGE_TEXT = "Connect MT5 to load replay history.";
export const DISCONNECTED_TEXT = "MT5 disconnected while replay history was loading.";

export function initialReplayState(): ReplayState {
  return { phase: "off", playing: false, speed: 1, cursor: null, runId: 0, symbol: null, timeframe: null, visible: [], note: null, error: null };
}

export function isActivePhase(phase: ReplayPhase): boolean {
  return phase === "loading" || phase === "ready" || phase === "ended";
}

export type BarListener = (bar: OhlcvBar) => void;

/** The clock the engine plays by: monotonic milliseconds and a repeating timer. */
export interface ReplayClock {
  now(): number;
  every(ms: number, fn: () => void): () => void;
}

const realClock: ReplayClock = {
  now: () => performance.now(),
  every: (ms, fn) => {
    const id = setInterval(fn, ms);
    return () => clearInterval(id);
  },
};

class Run {
  symbol = "";
  timeframe: Timeframe = "M1";
  step = 60;
  bars: OhlcvBar[] = [];
  barsComplete = false;
  m1: OhlcvBar[] = [];
  m1From = Number.POSITIVE_INFINITY;
  m1Until: number | null = null;
  m1Complete = false;
  frame: Frame = { closedCount: 0, forming: null };
  publishedClosed = 0;
  loadingBars = false;
  loadingM1 = false;
  abort = new AbortController();
}

export class ReplayEngine {
  readonly store: StoreApi<ReplayState> = createStore<ReplayState>()(() => initialReplayState());
  private run = new Run();
  private loadNo = 0;
  private stopTimer: (() => void) | null = null;
  private lastFrameAt = 0;
  private readonly listeners = new Set<BarListener>();
  private holdInstrumentHook = false;
  private readonly detach: () => void;

  constructor(
    private readonly terminal: TerminalStore,
    private readonly clock: ReplayClock = realClock,
  ) {
    this.detach = terminal.subscribe((next, prev) => {
      const s = this.store.getState();
      if ((next.activeSymbol !== prev.activeSymbol || next.timeframe !== prev.timeframe) && !this.holdInstrumentHook) {
        if (isActivePhase(s.phase) && s.cursor !== null) this.startRun(s.cursor, null);
      }
      if (prev.bridgeStatus.mt5Connected && !next.bridgeStatus.mt5Connected && s.phase === "loading") {
        this.exit();
        this.set({ error: DISCONNECTED_TEXT });
      }
    });
  }

  dispose(): void {
    this.exit();
    this.detach();
  }

  private set(patch: Partial<ReplayState>): void {
    this.store.setState(patch);
  }

  private transport(): HistoryTransport | null {
    const t = this.terminal.getState();
    return t.transport !== null && t.bridgeStatus.mt5Connected ? t.transport : null;
  }

  private halt(): void {
    this.stopTimer?.();
    this.stopTimer = null;
  }

  // ---- actions --------------------------------------------------------------------------

  openPicker(): void {
    if (this.transport() === null) {
      this.set({ error: NO_BRIDGE_TEXT });
      return;
    }
    this.halt();
    const t = this.terminal.getState();
    t.setActiveTool("CROSSHAIR");
    t.clearStagedOrder();
    this.set({ phase: "picking", playing: false, error: null });
  }

  startAtBar(barTime: number): void {
    this.set({ runId: this.store.getState().runId + 1, phase: "loading", playing: false });
    this.startRun(barTime, barTime);
  }

  /** A start of day: the last bar before it is the one shown closed. */
  startAtTime(time: number): void {
    this.set({ runId: this.store.getState().runId + 1, phase: "loading", playing: false });
    this.startRun(time, time - 1);
  }

  resumeAt(symbol: string, timeframe: Timeframe, time: number): number | null {
    if (this.transport() === null) {
      this.set({ error: NO_BRIDGE_TEXT });
      return null;
    }
    this.halt();
    this.holdInstrumentHook = true;
    try {
      this.terminal.getState().setInstrument(symbol, timeframe);
    } finally {
      this.holdInstrumentHook = false;
    }
    this.terminal.getState().clearStagedOrder();
    const runId = this.store.getState().runId + 1;
    this.set({ runId, phase: "loading", playing: false });
    this.startRun(time, time - 1);
    return runId;
  }

  play(): void {
    const s = this.store.getState();
    if (s.phase !== "ready" || s.playing) return;
    this.set({ playing: true, error: null });
    this.lastFrameAt = this.clock.now();
    this.stopTimer = this.clock.every(PLAY_INTERVAL_MS, () => this.tick());
  }

  pause(): void {
    const wasPlaying = this.store.getState().playing;
    this.halt();
    const { cursor } = this.store.getState();
    if (cursor !== null && wasPlaying) this.publish(cursor, true);
    this.set({ playing: false });
  }

  step(): void {
    const s = this.store.getState();
    if (s.phase !== "ready" && s.phase !== "ended") return;
    if (s.playing) this.pause();
    const cursor = this.store.getState().cursor;
    if (cursor === null) return;
    const r = this.run;
    const next = stepCursor(r.bars, r.step, cursor);
    if (next === null || next > this.reach()) {
      this.loadAhead();
      if (this.allComplete()) this.set({ phase: "ended" });
      else this.set({ note: "Loading more history…" });
      return;
    }
    this.publish(next, true);
    this.set({ note: null });
    this.loadAhead();
  }

  setSpeed(speed: number): void {
    this.set({ speed });
  }

  exit(): void {
    this.halt();
    this.run.abort.abort();
    this.loadNo += 1;
    this.run = new Run();
    this.set({ phase: "off", playing: false, cursor: null, visible: [], note: null, error: null, symbol: null, timeframe: null });
  }

  dismissError(): void {
    this.set({ error: null });
  }

  // ---- what the other parts read --------------------------------------------------------

  isReplayActive(): boolean {
    return isActivePhase(this.store.getState().phase);
  }

  onReplayBar(listener: BarListener): () => void {
    const entry: BarListener = (bar) => listener(bar);
    this.listeners.add(entry);
    return () => this.listeners.delete(entry);
  }

  replayBarTimeAt(time: number): number | null {
    const i = indexAt(this.run.bars, time);
    return i < 0 ? null : (this.run.bars[i] as OhlcvBar).time;
  }

  replayPrice(): number | null {
    const { frame, bars } = this.run;
    if (frame.forming !== null) return frame.forming.close;
    const last = bars[frame.closedCount - 1];
    return last === undefined ? null : last.close;
  }

  private usesMinutes(): boolean {
    return this.run.m1Until !== null && this.run.m1.length > 0;
  }

  replayProcessedStart(time: number): number {
    const r = this.run;
    if (this.usesMinutes()) {
      const i = firstFrom(r.m1, time) - 1;
      return i < 0 ? time : (r.m1[i] as OhlcvBar).time + M1_STEP;
    }
    const closed = r.frame.closedCount;
    return closed > 0 ? barEnd(r.bars, closed - 1, r.step) : time;
  }

  /** The bars a backtest processes when the cursor moves from one time to another. */
  replayBarsBetween(from: number, to: number): { bars: OhlcvBar[]; reach: number } {
    const r = this.run;
    if (this.usesMinutes()) {
      const bars = r.m1.slice(firstFrom(r.m1, from), firstFrom(r.m1, to));
      const last = bars[bars.length - 1];
      return { bars, reach: last === undefined ? from : last.time + M1_STEP };
    }
    const out: OhlcvBar[] = [];
    let reach = from;
    for (let i = firstFrom(r.bars, from); i < r.bars.length; i++) {
      const end = barEnd(r.bars, i, r.step);
      if (end > to) break;
      out.push(r.bars[i] as OhlcvBar);
      reach = end;
    }
    return { bars: out, reach };
  }

  // ---- the run --------------------------------------------------------------------------

  private startRun(t: number, picked: number | null): void {
    this.halt();
    this.run.abort.abort();
    const no = ++this.loadNo;
    const { activeSymbol: symbol, timeframe } = this.terminal.getState();
    const r = new Run();
    r.symbol = symbol;
    r.timeframe = timeframe;
    r.step = TIMEFRAME_SECONDS[timeframe];
    r.m1Until = timeframe === "M1" ? null : t;
    this.run = r;
    this.set({ phase: "loading", playing: false, error: null, symbol, timeframe, note: `Loading ${symbol} ${timeframe} history…` });
    this.begin(no, r, t, picked).catch((e: unknown) => {
      if (no !== this.loadNo || isCancelled(e)) return;
      this.halt();
      this.set({ phase: "off", note: null, error: errorText(e), visible: [], cursor: null, playing: false });
    });
  }

  private page(r: Run, timeframe: Timeframe, before: number | undefined): Promise<OhlcvBar[]> {
    const transport = this.transport();
    if (transport === null) return Promise.reject(new Error(NO_BRIDGE_TEXT));
    return loadHistoryPage(transport, { symbol: r.symbol, timeframe }, before, r.abort.signal);
  }

  private async begin(no: number, r: Run, t: number, picked: number | null): Promise<void> {
    const noHistory = `MT5 has no ${r.timeframe} history of ${r.symbol} at that date.`;
    const first = await this.page(r, r.timeframe, (picked ?? t) + 1);
    if (no !== this.loadNo) return;
    if (first.length === 0) throw new Error(noHistory);
    r.bars = first;
    let cursor = t;
    if (picked !== null) {
      const i = indexAt(r.bars, picked);
      if (i < 0) throw new Error(noHistory);
      cursor = barEnd(r.bars, i, r.step);
    }
    this.set({ cursor });
    await this.loadBarsAhead(no, r, true);
    if (no !== this.loadNo) return;
    if (r.timeframe !== "M1") {
      this.set({ note: `Loading ${r.symbol} 1-minute bars…` });
      const at = indexAt(r.bars, cursor);
      const open = at < 0 ? cursor : (r.bars[at] as OhlcvBar).time;
      let m1 = await this.page(r, "M1", cursor + M1_PAGE_SPAN + 1);
      if (no !== this.loadNo) return;
      for (let k = 0; k < M1_BACK_PAGES && m1.length > 0 && (m1[0] as OhlcvBar).time > open; k++) {
        const older = await this.page(r, "M1", (m1[0] as OhlcvBar).time);
        if (no !== this.loadNo) return;
        if (older.length === 0) break;
        m1 = mergeBars(older, m1);
      }
      const last = m1[m1.length - 1];
      if (last !== undefined && last.time + M1_STEP >= cursor) {
        r.m1 = m1;
        r.m1From = (m1[0] as OhlcvBar).time;
        r.m1Until = last.time + M1_STEP;
      } else {
        r.m1Until = null;
      }
    }
    this.publish(cursor, true);
    this.set({ phase: "ready", note: null });
  }

  private reach(): number {
    const r = this.run;
    const last = r.bars[r.bars.length - 1];
    const end = last === undefined ? Number.NEGATIVE_INFINITY : last.time + r.step;
    return r.m1Until !== null && r.m1Until < end ? r.m1Until : end;
  }

  private allComplete(): boolean {
    const r = this.run;
    return !r.loadingBars && !r.loadingM1 && r.barsComplete && (r.m1Until === null || r.m1Complete);
  }

  /** Writes the frame at the cursor; the whole list only when asked or after enough closed bars. */
  private publish(cursor: number, whole: boolean): void {
    const r = this.run;
    r.frame = frameAt(r, cursor);
    if (whole || r.frame.closedCount - r.publishedClosed >= VISIBLE_WRITE_EVERY || r.frame.closedCount < r.publishedClosed) {
      r.publishedClosed = r.frame.closedCount;
      this.set({ cursor, visible: visibleBars(r.bars, r.frame) });
    } else {
      this.set({ cursor });
    }
  }

  private tick(): void {
    const s = this.store.getState();
    if (!s.playing || s.phase !== "ready" || s.cursor === null) return;
    const r = this.run;
    const now = this.clock.now();
    const elapsed = Math.min(MAX_FRAME_MS, Math.max(0, now - this.lastFrameAt));
    this.lastFrameAt = now;
    const target = advanceCursor(r.bars, r.step, s.cursor, (elapsed / 1000) * s.speed * r.step);
    const reach = this.reach();
    let cursor: number;
    if (target === null || target > reach) {
      if (this.allComplete()) {
        this.halt();
        this.publish(target === null ? Math.max(s.cursor, reach) : Math.min(reach, target), true);
        this.set({ playing: false, phase: "ended" });
        return;
      }
      cursor = Math.max(s.cursor, reach);
      this.loadAhead();
      if (cursor === s.cursor) return;
    } else {
      cursor = target;
    }
    const before = r.frame.closedCount;
    const after = frameAt(r, cursor);
    for (let i = before; i < after.closedCount; i++) this.emit(r.bars[i] as OhlcvBar);
    if (after.forming !== null) this.emit(after.forming);
    this.publish(cursor, false);
    this.loadAhead();
  }

  private emit(bar: OhlcvBar): void {
    for (const l of this.listeners) {
      try {
        l(bar);
      } catch (e) {
        console.error("replay bar listener failed", e);
      }
    }
  }

  private loadAhead(): void {
    const no = this.loadNo;
    const r = this.run;
    const fail = (e: unknown) => {
      if (no !== this.loadNo || isCancelled(e)) return;
      this.halt();
      this.set({ playing: false, error: errorText(e) });
    };
    this.loadBarsAhead(no, r, false).catch(fail);
    this.loadM1Ahead(no, r).catch(fail);
  }

  private async loadBarsAhead(no: number, r: Run, force: boolean): Promise<void> {
    const cursor = this.store.getState().cursor ?? 0;
    if (r.loadingBars || r.barsComplete) return;
    if (!force && r.bars.length - Math.max(0, indexAt(r.bars, cursor)) >= BARS_AHEAD) return;
    r.loadingBars = true;
    try {
      const last = r.bars[r.bars.length - 1];
      const page = await this.page(r, r.timeframe, last === undefined ? undefined : last.time + HISTORY_PAGE_BARS * r.step + 1);
      if (no !== this.loadNo) return;
      const count = r.bars.length;
      r.bars = mergeBars(r.bars, page);
      if (r.bars.length === count) r.barsComplete = true;
    } finally {
      r.loadingBars = false;
    }
  }

  private async loadM1Ahead(no: number, r: Run): Promise<void> {
    const cursor = this.store.getState().cursor;
    if (r.m1Until === null || r.m1Complete || r.loadingM1 || cursor === null || r.m1Until >= cursor + M1_AHEAD_SEC) return;
    r.loadingM1 = true;
    try {
      const until = r.m1Until;
      const page = await this.page(r, "M1", until + M1_PAGE_SPAN + 1);
      if (no !== this.loadNo) return;
      const lastBefore = r.m1[r.m1.length - 1];
      r.m1 = mergeBars(r.m1, page);
      const last = r.m1[r.m1.length - 1];
      if (last !== undefined && (lastBefore === undefined || last.time > lastBefore.time)) {
        r.m1Until = last.time + M1_STEP;
        if (!Number.isFinite(r.m1From)) r.m1From = (r.m1[0] as OhlcvBar).time;
      } else {
        const lastBar = r.bars.length > 0 ? barEnd(r.bars, r.bars.length - 1, r.step) : until;
        // A stretch without minutes is passed over as long as the bars go on beyond it.
        if (until + M1_PAGE_SPAN < lastBar) r.m1Until = until + M1_PAGE_SPAN;
        else r.m1Complete = true;
      }
    } finally {
      r.loadingM1 = false;
    }
  }
}

/** The replay of a window's terminal store: one engine per store. */
const engines = new WeakMap<TerminalStore, ReplayEngine>();

export function replayOf(terminal: TerminalStore): ReplayEngine {
  let engine = engines.get(terminal);
  if (engine === undefined) {
    engine = new ReplayEngine(terminal);
    engines.set(terminal, engine);
  }
  return engine;
}
