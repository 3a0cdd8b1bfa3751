// The backtest store: the running session, fed by the replay's progress and the trader's
// commands, and the sessions kept on this computer and in the cloud. Only the main window
// runs sessions; the others hold a mirror of its state.

import { createStore, type StoreApi } from "zustand/vanilla";
import type { ReplayState } from "../replay";
import type { CloudFacade } from "../terminal/cloudFacade";
import { errorText } from "../terminal/errors";
import { isTradeCommand } from "../terminal/outcomes";
import type { FrontendToBridgeCommand, OhlcvBar, SymbolInfoMessage, Timeframe } from "../terminal/protocol";
import type { CloudStatus } from "../terminal/cloudRecords";
import { finite, isPlainObject, priceOrNone, sideOf, textOr } from "./fields";
import {
  mergeBacktestRules,
  modifyRuleWarnings,
  normalizeBacktestRules,
  orderRuleWarnings,
  readStoredBacktestRules,
  storeBacktestRules,
  warningsAt,
  type BacktestRules,
  type BacktestRulesPatch,
  type BacktestWarnings,
} from "./rules";
import {
  cloudFormOf,
  holdsAnything,
  keepSessionRecord,
  migrateLegacySessions,
  newSessionId,
  readAccount,
  readSessionList,
  readStoredSession,
  readStoredSettings,
  recordFromCloudForm,
  removeSessionRecord,
  storeSettings,
  type SessionSummary,
  type StoredSession,
} from "./sessionRecords";
import {
  applyBars,
  ask,
  closeAll,
  closePartial,
  closePosition,
  cancelOrder,
  marketOrder,
  modifyOrder,
  modifyPosition,
  newBacktestAccount,
  normalizeBacktestSettings,
  placeOrder,
  type AccountResult,
  type BacktestAccount,
  type BacktestSettings,
  type BacktestSpec,
  type PendingType,
} from "./simulator";

export const SESSION_TEXTS = {
  noAccount: "The backtest account starts once replay history has loaded.",
  otherSymbol: (symbol: string) => `This backtest replays ${symbol}; switch the chart back to it to trade.`,
  unknownCommand: "The backtest does not take that command.",
  positionClosed: "That position is closed.",
  notMain: "Continue a backtest from the main window.",
  signInToContinue: "Sign in to Varnello Cloud to continue this backtest.",
  replayDidNotStart: "Replay could not start.",
  running: "This session is running. Start or continue another one first.",
  deletedHereOnly: "Deleted on this computer. Sign in to delete the cloud copy too.",
  storageFull: "Could not keep this session on this computer: storage is full",
  unreadable: "This backtest could not be read.",
} as const;

/** Floating results of open positions are written at most this often while replay plays. */
export const FLOATING_STORE_MS = 10_000;

export interface SessionHead {
  id: string;
  runId: number;
  symbol: string;
  timeframe: Timeframe;
  replayFrom: number;
}

export interface UploadState {
  status: "idle" | "saving" | "error";
  error: string | null;
}

export interface BacktestState {
  settings: BacktestSettings;
  session: SessionHead | null;
  account: BacktestAccount | null;
  cursor: number | null;
  processedUntil: number;
  error: string | null;
  warnings: BacktestWarnings | null;
  rules: BacktestRules;
  sessions: SessionSummary[];
  upload: UploadState;
  savedTick: number;
}

/** What the store reads of the replay; the replay engine is one. */
export interface SessionReplay {
  readonly store: Pick<StoreApi<ReplayState>, "getState" | "subscribe">;
  replayPrice(): number | null;
  replayProcessedStart(time: number): number;
  replayBarsBetween(from: number, to: number): { bars: OhlcvBar[]; reach: number };
  resumeAt(symbol: string, timeframe: Timeframe, time: number): number | null;
}

/** What the store reads of the window's terminal store. */
export interface SessionTerminal {
  getState(): { symbolInfos: Record<string, SymbolInfoMessage>; cloud: CloudFacade | null; cloudStatus: CloudStatus | null };
  subscribe(listener: (next: ReturnType<SessionTerminal["getState"]>, prev: ReturnType<SessionTerminal["getState"]>) => void): () => void;
}

/** The journal of a session's trades (notes and screenshots), kept beside the session. */
export interface SessionJournal {
  syncBacktestNotes(sessionId: string): Promise<unknown>;
  deleteBacktestJournal(sessionId: string): Promise<unknown>;
}

export interface BacktestDeps {
  main: boolean;
  terminal: SessionTerminal;
  /** The main window's replay; other windows have none. */
  replay?: SessionReplay;
  journal?: SessionJournal;
  /** Milliseconds of the wall clock. */
  now?: () => number;
}

function specOf(info: SymbolInfoMessage): BacktestSpec {
  return {
    symbol: info.symbol,
    digits: info.digits,
    point: info.point,
    tickSize: info.tickSize,
    tickValue: info.tickValue,
    volumeMin: info.volumeMin,
    volumeMax: info.volumeMax,
    volumeStep: info.volumeStep,
  };
}

function readHead(value: unknown): SessionHead | null {
  if (!isPlainObject(value) || typeof value.id !== "string" || typeof value.symbol !== "string" || typeof value.timeframe !== "string") return null;
  const runId = finite(value.runId) ?? 0;
  const replayFrom = finite(value.replayFrom);
  if (replayFrom === null) return null;
  return { id: value.id, runId, symbol: value.symbol, timeframe: value.timeframe as Timeframe, replayFrom };
}

function readWarnings(value: unknown): BacktestWarnings | null {
  if (!isPlainObject(value) || !Array.isArray(value.texts)) return null;
  const texts = value.texts.filter((t): t is string => typeof t === "string");
  return texts.length === 0 ? null : { at: finite(value.at) ?? 0, texts };
}


/** Applying bars copies the lists; an item that did not change keeps its identity. */
function sameItems<T>(a: readonly T[], b: readonly T[]): boolean {
  return a.length === b.length && a.every((x, i) => x === b[i]);
}

const noneIfNotAbove0 = (x: number | undefined) => priceOrNone(x);

export class BacktestSessions {
  readonly store: StoreApi<BacktestState>;
  private readonly now: () => number;
  private pendingResume: { record: StoredSession; runId: number } | null = null;
  private seen: { cursor: number | null; phase: string } = { cursor: null, phase: "off" };
  private lastStoreAt = 0;
  private readonly stops: (() => void)[] = [];

  constructor(private readonly deps: BacktestDeps) {
    this.now = deps.now ?? Date.now;
    if (deps.main) migrateLegacySessions(this.now());
    this.store = createStore<BacktestState>()(() => ({
      settings: readStoredSettings(),
      session: null,
      account: null,
      cursor: null,
      processedUntil: 0,
      error: null,
      warnings: null,
      rules: readStoredBacktestRules(),
      sessions: deps.main ? readSessionList() : [],
      upload: { status: "idle", error: null },
      savedTick: 0,
    }));
    const replay = deps.replay;
    if (deps.main && replay !== undefined) {
      this.stops.push(replay.store.subscribe(() => this.follow()));
      this.stops.push(
        deps.terminal.subscribe((next, prev) => {
          const s = this.state();
          if (next.symbolInfos !== prev.symbolInfos && s.session !== null && s.account === null) this.follow();
          if (next.cloudStatus?.connected === true && prev.cloudStatus?.connected !== true) void this.syncSessions();
        }),
      );
      this.follow();
    }
  }

  dispose(): void {
    for (const stop of this.stops.splice(0)) stop();
  }

  private state(): BacktestState {
    return this.store.getState();
  }

  private set(patch: Partial<BacktestState>): void {
    this.store.setState(patch);
  }

  private cloud(): CloudFacade | null {
    return this.deps.terminal.getState().cloud;
  }

  private signedIn(): boolean {
    return this.deps.terminal.getState().cloudStatus?.connected === true;
  }

  // ---- following the replay ---------------------------------------------------------------

  private follow(): void {
    const replay = this.deps.replay;
    if (replay === undefined) return;
    const r = replay.store.getState();
    const running = this.state().session;
    if (running !== null && (r.phase === "off" || r.runId !== running.runId || r.symbol !== running.symbol)) this.endSession();
    if ((r.phase !== "ready" && r.phase !== "ended") || r.cursor === null || r.symbol === null || r.timeframe === null) {
      this.seen = { cursor: null, phase: r.phase };
      return;
    }
    const s = this.state();
    if (s.account !== null && r.cursor === this.seen.cursor && r.phase === this.seen.phase) return;
    this.seen = { cursor: r.cursor, phase: r.phase };

    if (s.session === null) {
      const pending = this.pendingResume;
      this.pendingResume = null;
      if (pending !== null && pending.runId === r.runId && pending.record.symbol === r.symbol) {
        const rec = pending.record;
        this.set({
          session: { id: rec.id, runId: r.runId, symbol: r.symbol, timeframe: r.timeframe, replayFrom: rec.replayFrom },
          account: rec.account,
          cursor: rec.cursor,
          processedUntil: rec.processedUntil,
          rules: rec.rules ?? readStoredBacktestRules(),
        });
      } else {
        this.set({
          session: { id: newSessionId(), runId: r.runId, symbol: r.symbol, timeframe: r.timeframe, replayFrom: r.cursor },
          account: null,
          cursor: null,
          processedUntil: 0,
          rules: readStoredBacktestRules(),
        });
      }
    }

    const { account, cursor, processedUntil } = this.state();
    if (account === null) {
      const info = this.deps.terminal.getState().symbolInfos[r.symbol];
      const price = replay.replayPrice();
      if (info === undefined || price === null) return;
      this.set({
        account: newBacktestAccount(specOf(info), this.state().settings, price, r.cursor),
        cursor: r.cursor,
        processedUntil: replay.replayProcessedStart(r.cursor),
      });
      return;
    }
    if (r.cursor === cursor) return;
    const { bars, reach } = replay.replayBarsBetween(processedUntil, r.cursor);
    const applied = applyBars(account, bars);
    const next: BacktestAccount = { ...applied, bid: replay.replayPrice() ?? applied.bid, time: r.cursor };
    this.set({ account: next, cursor: r.cursor, processedUntil: bars.length > 0 ? reach : processedUntil });
    const listsChanged = !sameItems(next.trades, account.trades) || !sameItems(next.positions, account.positions) || !sameItems(next.orders, account.orders);
    if (listsChanged || (next.positions.length > 0 && this.now() - this.lastStoreAt > FLOATING_STORE_MS)) this.storeSession();
  }

  // ---- storing ----------------------------------------------------------------------------

  /** Writes the running session now; a session is kept from its first trade, position or order. */
  storeSession(): void {
    const { session, account, cursor, processedUntil, rules } = this.state();
    if (session === null || account === null || cursor === null) return;
    const now = this.now();
    this.lastStoreAt = now;
    if (!holdsAnything(account)) return;
    // The list row carries the cloud's state of the record, without parsing the whole record.
    const previous = readSessionList().find((x) => x.id === session.id);
    const record: StoredSession = {
      id: session.id,
      symbol: session.symbol,
      timeframe: this.deps.replay?.store.getState().timeframe ?? session.timeframe,
      replayFrom: session.replayFrom,
      cursor,
      processedUntil,
      account,
      rules,
      updatedAt: now,
      savedAt: previous?.savedAt ?? null,
    };
    const kept = keepSessionRecord(record);
    this.set({ sessions: readSessionList(), ...(kept ? {} : { error: SESSION_TEXTS.storageFull }) });
  }

  /** Stores the running session, ends it and starts the upload of what is not in the cloud. */
  endSession(): void {
    const { account } = this.state();
    if (account !== null && holdsAnything(account)) this.storeSession();
    const storageFull = this.state().error === SESSION_TEXTS.storageFull;
    this.pendingResume = null;
    this.set({
      session: null,
      account: null,
      cursor: null,
      processedUntil: 0,
      // A session that could not be kept says so after it ended.
      error: storageFull ? SESSION_TEXTS.storageFull : null,
      warnings: null,
      rules: readStoredBacktestRules(),
      sessions: this.deps.main ? readSessionList() : [],
    });
    void this.syncSessions();
  }

  // ---- trading ----------------------------------------------------------------------------

  private apply(op: (account: BacktestAccount) => AccountResult): boolean {
    const { account } = this.state();
    if (account === null) {
      this.set({ error: SESSION_TEXTS.noAccount });
      return false;
    }
    const result = op(account);
    if (!result.ok) {
      this.set({ error: result.error });
      return false;
    }
    this.set({ account: result.account, error: null });
    this.storeSession();
    return true;
  }

  marketOrder(side: "BUY" | "SELL", volume: number, sl: number | null, tp: number | null): boolean {
    return this.apply((a) => marketOrder(a, side, volume, sl, tp));
  }

  placeOrder(side: "BUY" | "SELL", type: PendingType, price: number, volume: number, sl: number | null, tp: number | null): boolean {
    return this.apply((a) => placeOrder(a, side, type, price, volume, sl, tp));
  }

  cancelOrder(id: number): boolean {
    return this.apply((a) => cancelOrder(a, id));
  }

  closePosition(id: number): boolean {
    return this.apply((a) => closePosition(a, id));
  }

  closeAll(): boolean {
    return this.apply(closeAll);
  }

  modifyPosition(id: number, sl: number | null, tp: number | null): boolean {
    return this.apply((a) => modifyPosition(a, id, sl, tp));
  }

  closePartial(id: number, volume: number): boolean {
    return this.apply((a) => closePartial(a, id, volume));
  }

  modifyOrder(id: number, price: number, sl: number | null, tp: number | null): boolean {
    return this.apply((a) => modifyOrder(a, id, price, sl, tp));
  }

  /** Accepted ones set the warnings the command broke (or none); refused ones keep them. */
  private warned(texts: readonly string[], accepted: boolean): boolean {
    if (accepted) this.set({ warnings: warningsAt(texts, this.now()) });
    return accepted;
  }

  /** A bridge trade command, as the ticket and the lists build it, carried out on the account. */
  runCommand(command: FrontendToBridgeCommand): boolean {
    if (!isTradeCommand(command)) {
      this.set({ error: SESSION_TEXTS.unknownCommand });
      return false;
    }
    const { account, rules } = this.state();
    if (account === null) {
      this.set({ error: SESSION_TEXTS.noAccount });
      return false;
    }
    switch (command.type) {
      case "ORDER_SEND": {
        const a = account;
        if (command.symbol !== a.spec.symbol) {
          this.set({ error: SESSION_TEXTS.otherSymbol(a.spec.symbol) });
          return false;
        }
        const side = sideOf(command.side);
        if (side === null) break;
        const sl = noneIfNotAbove0(command.sl);
        const tp = noneIfNotAbove0(command.tp);
        // Another window's command arrives as it was sent: its action is tested, not trusted.
        const action: unknown = command.action;
        const pending = action === "LIMIT" || action === "STOP" ? action : null;
        if (action !== "MARKET" && pending === null) break;
        const price = pending === null ? (side === "BUY" ? ask(a) : a.bid) : (noneIfNotAbove0(command.price) ?? 0);
        const texts = orderRuleWarnings(a, { side, volume: command.volume, price, sl }, rules.risk, rules.discipline);
        const accepted = pending === null ? this.marketOrder(side, command.volume, sl, tp) : this.placeOrder(side, pending, price, command.volume, sl, tp);
        return this.warned(texts, accepted);
      }
      case "MODIFY_POSITION": {
        const sl = noneIfNotAbove0(command.sl);
        const tp = noneIfNotAbove0(command.tp);
        const texts = modifyRuleWarnings(account, command.ticket, sl, tp, rules.discipline);
        return this.warned(texts, this.modifyPosition(command.ticket, sl, tp));
      }
      case "CLOSE_POSITION":
        if (command.volume > 0) return this.closePartial(command.ticket, command.volume);
        if (!account.positions.some((p) => p.id === command.ticket)) {
          this.set({ error: SESSION_TEXTS.positionClosed });
          return false;
        }
        return this.closePosition(command.ticket);
      case "CLOSE_ALL":
        return this.closeAll();
      case "MODIFY_ORDER":
        return this.modifyOrder(command.ticket, noneIfNotAbove0(command.price) ?? 0, noneIfNotAbove0(command.sl), noneIfNotAbove0(command.tp));
      case "CANCEL_ORDER":
        return this.cancelOrder(command.ticket);
      default:
        break;
    }
    this.set({ error: SESSION_TEXTS.unknownCommand });
    return false;
  }

  // ---- settings and rules -----------------------------------------------------------------

  setSettings(patch: Partial<BacktestSettings>): void {
    const settings = normalizeBacktestSettings({ ...this.state().settings, ...patch });
    storeSettings(settings);
    const { account } = this.state();
    if (account !== null && !holdsAnything(account)) {
      this.set({ settings, account: newBacktestAccount(account.spec, settings, account.bid, account.time) });
    } else {
      this.set({ settings });
    }
  }

  setRules(patch: BacktestRulesPatch): void {
    const rules = mergeBacktestRules(this.state().rules, patch);
    storeBacktestRules(rules);
    this.set({ rules });
    this.storeSession();
  }

  dismissError(): void {
    this.set({ error: null });
  }

  dismissWarnings(): void {
    this.set({ warnings: null });
  }

  /** The main window's state in a window that only mirrors it, each record read field by field. */
  mirror(snapshot: { session: unknown; account: unknown; error: unknown; warnings: unknown; settings: unknown; rules?: unknown }): void {
    this.set({
      session: readHead(snapshot.session),
      account: readAccount(snapshot.account),
      error: textOr(snapshot.error, null),
      warnings: readWarnings(snapshot.warnings),
      settings: normalizeBacktestSettings(snapshot.settings),
      ...("rules" in snapshot ? { rules: normalizeBacktestRules(snapshot.rules) } : {}),
    });
  }

  // ---- the cloud --------------------------------------------------------------------------

  /** Uploads the kept sessions the cloud does not hold as they are. */
  async syncSessions(): Promise<void> {
    if (!this.deps.main) return;
    const pending = readSessionList().filter((s) => s.savedAt !== s.updatedAt);
    if (pending.length === 0) {
      if (this.state().upload.status === "error") this.set({ upload: { status: "idle", error: null } });
      return;
    }
    const cloud = this.cloud();
    if (cloud === null || !this.signedIn() || this.state().upload.status === "saving") return;
    this.set({ upload: { status: "saving", error: null } });
    let saved = 0;
    let failure: string | null = null;
    for (const summary of pending) {
      const record = readStoredSession(summary.id);
      if (record === null) continue;
      try {
        await cloud.backtestSave(record.id, cloudFormOf(record));
      } catch (e) {
        failure = errorText(e);
        // The service keeps no backtests at all: the others would fail the same way.
        if (failure.includes("(404)")) break;
        continue;
      }
      const now = readStoredSession(record.id);
      // A change made while this one was on its way stays unsynced and goes next time.
      if (now !== null && now.updatedAt === record.updatedAt) keepSessionRecord({ ...now, savedAt: record.updatedAt });
      saved++;
      this.deps.journal?.syncBacktestNotes(record.id).catch((e: unknown) => console.warn("backtest notes not synced", errorText(e)));
    }
    this.set({
      sessions: readSessionList(),
      upload: failure === null ? { status: "idle", error: null } : { status: "error", error: failure },
      ...(saved > 0 ? { savedTick: this.state().savedTick + 1 } : {}),
    });
  }

  /** Continues a kept session, fetching it from the cloud when this computer lacks it. */
  async resumeSession(id: string): Promise<string | null> {
    const replay = this.deps.replay;
    if (!this.deps.main || replay === undefined) return SESSION_TEXTS.notMain;
    if (this.state().session?.id === id) return null;
    let record = readStoredSession(id);
    if (record === null) {
      const cloud = this.cloud();
      if (cloud === null) return SESSION_TEXTS.signInToContinue;
      let form: unknown;
      try {
        form = await cloud.backtestGet(id);
      } catch (e) {
        return errorText(e);
      }
      record = recordFromCloudForm(id, form, true, this.now());
      if (record === null) return SESSION_TEXTS.unreadable;
      if (!keepSessionRecord(record)) this.set({ error: SESSION_TEXTS.storageFull });
      this.set({ sessions: readSessionList() });
    }
    const runId = replay.resumeAt(record.symbol, record.timeframe, record.cursor);
    if (runId === null) return replay.store.getState().error ?? SESSION_TEXTS.replayDidNotStart;
    this.pendingResume = { record, runId };
    return null;
  }

  async deleteSession(id: string): Promise<string | null> {
    if (this.state().session?.id === id) return SESSION_TEXTS.running;
    const local = readStoredSession(id);
    removeSessionRecord(id);
    this.set({ sessions: this.deps.main ? readSessionList() : [] });
    this.deps.journal?.deleteBacktestJournal(id).catch(() => undefined);
    const cloud = this.cloud();
    if (cloud === null || !this.signedIn()) return local !== null && local.savedAt === null ? null : SESSION_TEXTS.deletedHereOnly;
    try {
      await cloud.backtestDelete(id);
    } catch (e) {
      const message = errorText(e);
      if (!message.includes("(404)")) return message;
    }
    this.set({ savedTick: this.state().savedTick + 1 });
    return null;
  }
}
