import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FrontendToBridgeCommand } from "../terminal/protocol";
import { fakeCloud } from "../terminal/rulesTesting";
import { symbolInfo } from "../terminal/testing";
import { BACKTEST_RULES_KEY } from "./rules";
import {
  LEGACY_ACTIVE_KEY,
  LEGACY_UNSAVED_PREFIX,
  SESSIONS_KEY,
  SETTINGS_KEY,
  cloudFormOf,
  readSessionList,
  readStoredSession,
  sessionKey,
  type StoredSession,
} from "./sessionRecords";
import { BacktestSessions, FLOATING_STORE_MS, SESSION_TEXTS, type SessionJournal } from "./sessions";
import { FakeReplay, fakeTerminal, risingMinutes } from "./testing";
import type { CloudFacade } from "../terminal/cloudFacade";

const T0 = 1_710_000_000 - (1_710_000_000 % 86_400) + 8 * 3600;
const POINT = 0.00001;
const EURUSD = symbolInfo({ symbol: "EURUSD", digits: 5, point: POINT, tickSize: POINT, tickValue: 1 });
const ID_A = "0b4f8a52-4c3e-4b9a-9d1e-2f6a7c8b9d01";
const ID_B = "1c5a9b63-5d4f-4cab-8e2f-3a7b8d9cae12";

let clock = 1_000_000;
const now = () => clock;
let live: BacktestSessions[] = [];

beforeEach(() => {
  localStorage.clear();
  clock = 1_000_000;
});
afterEach(() => {
  for (const s of live) s.dispose();
  live = [];
});

function setup(options: { cloud?: CloudFacade; signedIn?: boolean; journal?: SessionJournal; infos?: boolean } = {}) {
  const replay = new FakeReplay(risingMinutes(T0 - 3600, 600, 1.1, POINT));
  const terminal = fakeTerminal({
    symbolInfos: options.infos === false ? {} : { EURUSD },
    cloud: options.cloud ?? null,
    cloudStatus: { connected: options.signedIn ?? false, syncedTrades: 0 },
  });
  const sessions = new BacktestSessions({ main: true, terminal, replay, now, ...(options.journal ? { journal: options.journal } : {}) });
  live.push(sessions);
  const state = () => sessions.store.getState();
  return { replay, terminal, sessions, state };
}

function running(options: Parameters<typeof setup>[0] = {}) {
  const s = setup(options);
  s.replay.start("EURUSD", "H1", T0);
  return s;
}

const send = (over: Partial<Extract<FrontendToBridgeCommand, { type: "ORDER_SEND" }>> = {}): FrontendToBridgeCommand => ({
  type: "ORDER_SEND",
  requestId: "r1",
  symbol: "EURUSD",
  action: "MARKET",
  side: "BUY",
  volume: 1,
  price: 0,
  sl: 0,
  tp: 0,
  comment: null,
  ...over,
});

describe("a session follows the replay", () => {
  it("keeps nothing until the first position, which makes the row", () => {
    const { replay, terminal, state } = setup({ infos: false });
    replay.start("EURUSD", "H1", T0);
    expect(state().session).toMatchObject({ symbol: "EURUSD", replayFrom: T0, runId: 1 });
    // No account until the terminal knows the instrument; then it starts at the replay's price.
    expect(state().account).toBeNull();
    terminal.setState({ symbolInfos: { EURUSD } });
    expect(state().account).toMatchObject({ bid: replay.replayPrice(), time: T0, balance: 10_000 });
    replay.moveTo(T0 + 600);
    expect(readSessionList()).toEqual([]);
    expect(state().sessions).toEqual([]);
    expect(state().account?.bid).toBe(replay.replayPrice());

    expect(sessionsOf(state).marketOrder("BUY", 1, null, null)).toBe(true);
    expect(state().sessions).toMatchObject([{ id: state().session?.id, symbol: "EURUSD", open: 1, tradeCount: 0, savedAt: null }]);
  });

  it("keeps the session through a timeframe change and ends it at a symbol change", () => {
    const { replay, sessions, state } = running();
    sessions.marketOrder("BUY", 1, null, null);
    const first = state().session?.id;
    replay.store.setState({ timeframe: "M15", cursor: T0 + 60 });
    expect(state().session?.id).toBe(first);
    expect(state().account?.positions).toHaveLength(1);

    replay.store.setState({ symbol: "GBPUSD", timeframe: "M15" });
    // The old one is kept as it ended; GBPUSD waits for its instrument.
    expect(readStoredSession(first as string)?.account.positions).toHaveLength(1);
    expect(state().session).toMatchObject({ symbol: "GBPUSD", replayFrom: T0 + 60 });
    expect(state().session?.id).not.toBe(first);
    expect(state().account).toBeNull();
    expect(readStoredSession(first as string)?.timeframe).toBe("M15");
  });

  it("applies each replayed bar once, closing at the take-profit inside a bar", () => {
    const { replay, sessions, state } = running();
    const entry = state().account?.bid as number;
    sessions.marketOrder("BUY", 1, null, entry + 30 * POINT);
    replay.moveTo(T0 + 600);
    replay.moveTo(T0 + 3600);
    expect(state().account?.trades).toMatchObject([{ reason: "TP" }]);
    for (let i = 1; i < replay.ranges.length; i++) expect(replay.ranges[i]?.[0]).toBe(replay.ranges[i - 1]?.[1]);
    expect(state().processedUntil).toBe(T0 + 3600);
  });

  it("writes floating results at most every 10 s while a position is open", () => {
    const { replay, sessions, state } = running();
    sessions.marketOrder("BUY", 1, null, null);
    const at = () => readStoredSession(state().session?.id as string)?.cursor;
    replay.moveTo(T0 + 60);
    expect(at()).toBe(T0);
    clock += FLOATING_STORE_MS + 1;
    replay.moveTo(T0 + 120);
    expect(at()).toBe(T0 + 120);
  });

  it("ends with the replay and starts a fresh one on a new run", () => {
    const { replay, sessions, state } = running();
    sessions.marketOrder("SELL", 1, null, null);
    const first = state().session?.id;
    replay.start("EURUSD", "H1", T0 + 7200);
    expect(state().session?.id).not.toBe(first);
    expect(state().account?.positions).toEqual([]);
    replay.store.setState({ phase: "off", cursor: null });
    expect(state()).toMatchObject({ session: null, account: null, cursor: null, processedUntil: 0 });
  });
});

function sessionsOf(state: () => unknown): BacktestSessions {
  return live.find((s) => s.store.getState() === state()) as BacktestSessions;
}

describe("trade commands", () => {
  it.each<[string, FrontendToBridgeCommand, string | null]>([
    ["another symbol", send({ symbol: "GBPUSD" }), "This backtest replays EURUSD; switch the chart back to it to trade."],
    ["a command the backtest does not take", { type: "GET_SYMBOLS", requestId: "x" }, SESSION_TEXTS.unknownCommand],
    ["closing a position that is not there", { type: "CLOSE_POSITION", requestId: "x", ticket: 99, volume: 0 }, SESSION_TEXTS.positionClosed],
    ["a stop-loss on the wrong side", send({ sl: 1.2 }), "A buy stop-loss must be below the price."],
    ["a buy limit above the ask", send({ action: "LIMIT", price: 1.2 }), "A Buy limit must be below the ask."],
    ["cancelling an order that is gone", { type: "CANCEL_ORDER", requestId: "x", ticket: 5 }, null],
    ["closing everything with nothing open", { type: "CLOSE_ALL", requestId: "x" }, null],
  ])("%s", (_name, command, error) => {
    const { sessions, state } = running();
    expect(sessions.runCommand(command)).toBe(error === null);
    expect(state().error).toBe(error);
  });

  it("needs the account first", () => {
    const { replay, sessions, state } = setup({ infos: false });
    replay.start("EURUSD", "H1", T0);
    expect(sessions.runCommand(send())).toBe(false);
    expect(state().error).toBe(SESSION_TEXTS.noAccount);
  });

  it("carries out what breaks the rules, warns, and keeps the warnings on a refusal", () => {
    const { sessions, state } = running();
    expect(sessions.runCommand(send())).toBe(true);
    expect(state().warnings).toEqual({ at: clock, texts: ["Risk Guard: no stop-loss (your rules need one)."] });
    clock += 1000;
    expect(sessions.runCommand(send({ sl: 9 }))).toBe(false);
    expect(state().warnings?.at).toBe(clock - 1000);
    const bid = state().account?.bid as number;
    expect(sessions.runCommand(send({ sl: bid - 50 * POINT }))).toBe(true);
    expect(state().warnings).toBeNull();
    expect(state().account?.positions).toHaveLength(2);
  });

  it("reads 0 as no stop, closes a part by volume and modifies orders", () => {
    const { sessions, state } = running();
    const bid = state().account?.bid as number;
    sessions.runCommand(send({ volume: 2, sl: 0, tp: 0 }));
    expect(state().account?.positions[0]).toMatchObject({ sl: null, tp: null, volume: 2 });
    expect(sessions.runCommand({ type: "CLOSE_POSITION", requestId: "c", ticket: 1, volume: 0.5 })).toBe(true);
    expect(state().account?.positions[0]?.volume).toBe(1.5);
    expect(state().account?.trades).toMatchObject([{ positionId: 1, volume: 0.5 }]);
    sessions.runCommand(send({ action: "STOP", side: "SELL", price: bid - 100 * POINT }));
    const order = state().account?.orders[0];
    expect(sessions.runCommand({ type: "MODIFY_ORDER", requestId: "m", ticket: order?.id as number, price: bid - 200 * POINT, sl: 0, tp: 0 })).toBe(true);
    expect(state().account?.orders[0]?.price).toBeCloseTo(bid - 200 * POINT, 8);
  });

  it("warns when a locked take-profit moves, and modifies anyway", () => {
    const { sessions, state } = running();
    sessions.setRules({ discipline: { lockTakeProfit: true } });
    const bid = state().account?.bid as number;
    sessions.runCommand(send({ sl: bid - 50 * POINT, tp: bid + 50 * POINT }));
    expect(sessions.runCommand({ type: "MODIFY_POSITION", requestId: "m", ticket: 1, sl: bid - 50 * POINT, tp: bid + 80 * POINT })).toBe(true);
    expect(state().warnings?.texts).toEqual(["Discipline: changes a locked take-profit."]);
  });
});

describe("settings and rules", () => {
  it("applies new settings to a session until it trades, then only to later ones", () => {
    const { sessions, state } = running();
    sessions.setSettings({ initialBalance: 5000 });
    expect(state().account?.balance).toBe(5000);
    expect(JSON.parse(localStorage.getItem(SETTINGS_KEY) as string)).toMatchObject({ initialBalance: 5000 });
    sessions.marketOrder("BUY", 1, null, null);
    sessions.setSettings({ initialBalance: 20_000, spreadPoints: -5 });
    expect(state().settings).toMatchObject({ initialBalance: 20_000, spreadPoints: 0 });
    expect(state().account?.settings.initialBalance).toBe(5000);
  });

  it("gives the session its rules and new sessions the same", () => {
    const { replay, sessions, state } = running();
    sessions.marketOrder("BUY", 1, null, null);
    sessions.setRules({ discipline: { maxTradesPerDay: 4 } });
    const id = state().session?.id as string;
    expect(readStoredSession(id)?.rules?.discipline.maxTradesPerDay).toBe(4);
    expect(localStorage.getItem(BACKTEST_RULES_KEY)).toContain('"maxTradesPerDay":4');
    replay.start("EURUSD", "H1", T0 + 7200);
    expect(state().rules.discipline.maxTradesPerDay).toBe(4);
  });
});

describe("storage", () => {
  it("tells the trader when the session cannot be kept, and never lists it", () => {
    const { sessions, state } = running();
    const setItem = localStorage.setItem.bind(localStorage);
    const full = vi.spyOn(localStorage, "setItem").mockImplementation((key: string, value: string) => {
      if (key.startsWith("tj.backtest.session.")) throw new DOMException("full", "QuotaExceededError");
      setItem(key, value);
    });
    try {
      expect(sessions.marketOrder("BUY", 1, null, null)).toBe(true);
      expect(state().error).toBe("Could not keep this session on this computer: storage is full");
      expect(state().sessions).toEqual([]);
      expect(state().account?.positions).toHaveLength(1);
    } finally {
      full.mockRestore();
    }
  });

  it("reads malformed records field by field", () => {
    const { state } = setup();
    const good = { id: ID_A, symbol: "EURUSD", timeframe: "H1", replayFrom: T0, cursor: T0 + 60, updatedAt: 5, savedAt: null };
    const spec = { symbol: "EURUSD", digits: 5, point: POINT, tickSize: POINT, tickValue: 1, volumeMin: 0.01, volumeMax: 100, volumeStep: 0.01 };
    localStorage.setItem(
      sessionKey(ID_A),
      JSON.stringify({
        ...good,
        account: {
          spec,
          settings: { initialBalance: "lots" },
          trades: [{ id: 1, side: "UP", net: 5 }, { id: 2, side: "SELL", volume: 1, entryPrice: 1, entryTime: 1, exitPrice: 1, exitTime: 2, net: -3, reason: "??" }, null],
          positions: "none",
          orders: [{ id: 3, side: "BUY", type: "LIMIT", volume: 1, price: 1.05, placedAt: 1, sl: -1 }],
          bid: Number.NaN,
        },
      }),
    );
    localStorage.setItem(sessionKey(ID_B), JSON.stringify({ ...good, id: ID_A, account: { spec } }));
    const record = readStoredSession(ID_A);
    expect(record?.account.trades).toMatchObject([{ id: 2, net: -3, reason: "MANUAL" }]);
    expect(record?.account).toMatchObject({ positions: [], orders: [{ id: 3, sl: null }], settings: { initialBalance: 10_000 }, nextId: 4, bid: 0 });
    expect(readStoredSession(ID_B)).toBeNull();
    localStorage.setItem(SESSIONS_KEY, JSON.stringify({ not: "a list" }));
    expect(readSessionList()).toEqual([]);
    expect(state().sessions).toEqual([]);
  });
});

function keptRecord(id: string, over: Partial<StoredSession> = {}): StoredSession {
  const { sessions, state } = running();
  sessions.marketOrder("BUY", 1, null, null);
  const record = readStoredSession(state().session?.id as string) as StoredSession;
  sessions.dispose();
  localStorage.removeItem(sessionKey(record.id));
  localStorage.removeItem(SESSIONS_KEY);
  return { ...record, id, ...over };
}

function writeKept(records: StoredSession[]) {
  for (const r of records) localStorage.setItem(sessionKey(r.id), JSON.stringify(r));
  localStorage.setItem(
    SESSIONS_KEY,
    JSON.stringify(records.map((r) => ({ id: r.id, symbol: r.symbol, timeframe: r.timeframe, replayFrom: r.replayFrom, cursor: r.cursor, initialBalance: 10_000, tradeCount: 0, wins: 0, net: 0, open: 1, updatedAt: r.updatedAt, savedAt: r.savedAt }))),
  );
}

describe("uploading", () => {
  it("saves what is not in sync, marks it synced, and starts the notes' upload", async () => {
    const a = keptRecord(ID_A, { updatedAt: 10 });
    writeKept([a]);
    const saved: [string, unknown][] = [];
    const notes: string[] = [];
    const cloud = fakeCloud({ backtestSave: (id, session) => (saved.push([id, session]), Promise.resolve({})) });
    const { sessions, state } = setup({ cloud, signedIn: true, journal: { syncBacktestNotes: (id) => (notes.push(id), Promise.resolve()), deleteBacktestJournal: () => Promise.resolve() } });
    await sessions.syncSessions();
    expect(saved).toEqual([[ID_A, cloudFormOf(a)]]);
    expect(readStoredSession(ID_A)?.savedAt).toBe(10);
    expect(state().sessions[0]).toMatchObject({ savedAt: 10, updatedAt: 10 });
    expect(state()).toMatchObject({ upload: { status: "idle" }, savedTick: 1 });
    expect(notes).toEqual([ID_A]);
    // In sync: the next trigger uploads nothing.
    await sessions.syncSessions();
    expect(saved).toHaveLength(1);
  });

  it("stops at a 404, tries the rest after any other failure, and reports the last message", async () => {
    writeKept([keptRecord(ID_A, { updatedAt: 20 }), keptRecord(ID_B, { updatedAt: 10 })]);
    const tried: string[] = [];
    let answer = "Cloud API error (404): not found";
    const cloud = fakeCloud({ backtestSave: (id) => (tried.push(id), Promise.reject(new Error(answer))) });
    const { sessions, state } = setup({ cloud, signedIn: true });
    await sessions.syncSessions();
    expect(tried).toEqual([ID_A]);
    expect(state().upload).toEqual({ status: "error", error: answer });
    answer = "Cannot reach cloud API: refused";
    await sessions.syncSessions();
    expect(tried).toEqual([ID_A, ID_A, ID_B]);
    expect(state()).toMatchObject({ upload: { status: "error", error: answer }, savedTick: 0 });
  });

  it("leaves a change made during the upload unsynced", async () => {
    writeKept([keptRecord(ID_A, { updatedAt: 10 })]);
    let release: () => void = () => undefined;
    const cloud = fakeCloud({ backtestSave: () => new Promise((resolve) => (release = () => resolve({}))) });
    const { sessions } = setup({ cloud, signedIn: true });
    const upload = sessions.syncSessions();
    const changed = { ...(readStoredSession(ID_A) as StoredSession), updatedAt: 11 };
    localStorage.setItem(sessionKey(ID_A), JSON.stringify(changed));
    // A second trigger while one runs does nothing.
    await sessions.syncSessions();
    release();
    await upload;
    expect(readStoredSession(ID_A)).toMatchObject({ updatedAt: 11, savedAt: null });
  });

  it("waits for the sign-in, and starts when it comes", async () => {
    writeKept([keptRecord(ID_A, { updatedAt: 10 })]);
    const save = vi.fn(() => Promise.resolve({}));
    const { sessions, terminal } = setup({ cloud: fakeCloud({ backtestSave: save }), signedIn: false });
    await sessions.syncSessions();
    expect(save).not.toHaveBeenCalled();
    terminal.setState({ cloudStatus: { connected: true, syncedTrades: 0, email: "a@b.c" } });
    await vi.waitFor(() => expect(readStoredSession(ID_A)?.savedAt).toBe(10));
  });
});

describe("continuing and deleting", () => {
  it("continues a cloud session on a computer that never had it, applying the bars between once", async () => {
    const a = keptRecord(ID_A);
    const form = { ...cloudFormOf({ ...a, cursor: T0 + 600, processedUntil: T0 + 300 }), id: ID_A, createdAt: "2024-03-01T00:00:00Z", updatedAt: "2024-03-02T10:00:00.000Z" };
    const get = vi.fn(() => Promise.resolve(form));
    const { replay, state, sessions } = setup({ cloud: fakeCloud({ backtestGet: get }) });
    expect(await sessions.resumeSession(ID_A)).toBeNull();
    const updatedAt = Date.parse("2024-03-02T10:00:00.000Z");
    expect(readStoredSession(ID_A)).toMatchObject({ savedAt: updatedAt, updatedAt, cursor: T0 + 600, processedUntil: T0 + 300 });
    await vi.waitFor(() => expect(state().session?.id).toBe(ID_A));
    expect(state()).toMatchObject({ cursor: T0 + 600, processedUntil: T0 + 300 });
    replay.moveTo(T0 + 900);
    replay.moveTo(T0 + 1200);
    expect(replay.ranges).toEqual([
      [T0 + 300, T0 + 900],
      [T0 + 900, T0 + 1200],
    ]);
    expect(state().account?.positions).toHaveLength(1);
    expect(get).toHaveBeenCalledTimes(1);
  });

  it.each<[string, () => CloudFacade | null, string]>([
    ["no cloud client", () => null, SESSION_TEXTS.signInToContinue],
    ["a cloud error", () => fakeCloud({ backtestGet: () => Promise.reject(new Error("Cloud API error (404): gone")) }), "Cloud API error (404): gone"],
    ["an unreadable answer", () => fakeCloud({ backtestGet: () => Promise.resolve({ symbol: 5 }) }), SESSION_TEXTS.unreadable],
  ])("answers why a missing session cannot continue: %s", async (_name, cloud, text) => {
    const c = cloud();
    const { sessions } = setup(c === null ? {} : { cloud: c });
    expect(await sessions.resumeSession(ID_B)).toBe(text);
  });

  it("answers the replay's error when it cannot start, and nothing for the running session", async () => {
    writeKept([keptRecord(ID_A)]);
    const { replay, sessions, state } = running();
    expect(await sessions.resumeSession(state().session?.id as string)).toBeNull();
    replay.refuseResume = true;
    expect(await sessions.resumeSession(ID_A)).toBe("Connect MT5 to load replay history.");
    const other = new BacktestSessions({ main: false, terminal: fakeTerminal() });
    expect(await other.resumeSession(ID_A)).toBe(SESSION_TEXTS.notMain);
  });

  it("deletes here, in the cloud, and says when the cloud copy stays", async () => {
    writeKept([keptRecord(ID_A, { savedAt: null }), keptRecord(ID_B, { savedAt: 5, updatedAt: 5 })]);
    const removed: string[] = [];
    const journal = { syncBacktestNotes: () => Promise.resolve(), deleteBacktestJournal: (id: string) => (removed.push(id), Promise.reject(new Error("ignored"))) };
    const { sessions, state } = setup({ journal });
    expect(await sessions.deleteSession(ID_A)).toBeNull();
    expect(await sessions.deleteSession(ID_B)).toBe(SESSION_TEXTS.deletedHereOnly);
    expect(await sessions.deleteSession("cloud-only")).toBe(SESSION_TEXTS.deletedHereOnly);
    expect(state().sessions).toEqual([]);
    expect(localStorage.getItem(sessionKey(ID_A))).toBeNull();
    expect(removed).toEqual([ID_A, ID_B, "cloud-only"]);
  });

  it("counts a cloud 404 as deleted and answers other errors", async () => {
    let answer: Error | null = new Error("Cloud API error (404): not found");
    const cloud = fakeCloud({ backtestDelete: () => (answer === null ? Promise.resolve() : Promise.reject(answer)) });
    const { sessions, state } = running({ cloud, signedIn: true });
    expect(await sessions.deleteSession(ID_A)).toBeNull();
    expect(state().savedTick).toBe(1);
    answer = new Error("Cannot reach cloud API: down");
    expect(await sessions.deleteSession(ID_A)).toBe("Cannot reach cloud API: down");
    sessions.marketOrder("BUY", 1, null, null);
    expect(await sessions.deleteSession(state().session?.id as string)).toBe(SESSION_TEXTS.running);
  });
});

describe("older forms", () => {
  it("moves the autosave and the unsaved cloud forms into kept sessions, once", () => {
    const a = keptRecord(ID_A);
    localStorage.setItem(LEGACY_ACTIVE_KEY, JSON.stringify({ session: { id: ID_A, symbol: "EURUSD", timeframe: "H1", replayFrom: T0 }, account: a.account, cursor: T0 + 60 }));
    localStorage.setItem(LEGACY_UNSAVED_PREFIX + ID_B, JSON.stringify({ ...cloudFormOf({ ...a, id: ID_B }), id: ID_B }));
    localStorage.setItem(LEGACY_UNSAVED_PREFIX + "junk", "{not json");
    const { state } = setup();
    expect(state().sessions.map((s) => s.id).sort()).toEqual([ID_A, ID_B].sort());
    expect(readStoredSession(ID_A)).toMatchObject({ cursor: T0 + 60, processedUntil: T0 + 60, savedAt: null, updatedAt: clock });
    expect(readStoredSession(ID_B)).toMatchObject({ savedAt: null, account: { positions: [{ id: 1 }] } });
    expect(Object.keys(localStorage).filter((k) => k.startsWith("tj.backtest.") && !k.startsWith("tj.backtest.session"))).toEqual([]);
    // Again: nothing left to move, nothing doubled.
    setup();
    expect(readSessionList()).toHaveLength(2);
  });
});

describe("mirroring another window", () => {
  it("reads the main window's state field by field", () => {
    const mirror = new BacktestSessions({ main: false, terminal: fakeTerminal() });
    mirror.mirror({ session: { id: ID_A, runId: 2, symbol: "EURUSD", timeframe: "H1", replayFrom: T0 }, account: { spec: null }, error: 7, warnings: { at: 3, texts: ["a", 1] }, settings: { spreadPoints: 3 } });
    expect(mirror.store.getState()).toMatchObject({ session: { id: ID_A, runId: 2 }, account: null, error: null, warnings: { at: 3, texts: ["a"] }, settings: { spreadPoints: 3, initialBalance: 10_000 } });
    expect(mirror.store.getState().sessions).toEqual([]);
  });
});
