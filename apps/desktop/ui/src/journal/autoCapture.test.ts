// The live captures on a store the test moves by hand, with fake timers and a fake chart.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { chartStore } from "../chart";
import { createTerminalStore, type TerminalStore } from "../terminal/store";
import { RecordingTransport, position, settle } from "../terminal/testing";
import { fakeCloud } from "../terminal/rulesTesting";
import { createStore } from "zustand/vanilla";
import type { BacktestAccount, BacktestPosition, BacktestState } from "../backtest";
import {
  AUTO_CAPTURE_KEY,
  getAutoCapture,
  resetAutoCaptureForTests,
  setAutoCapture,
  startBacktestAutoCapture,
  startLiveAutoCapture,
  type CaptureDeps,
} from "./autoCapture";

let store: TerminalStore;
let saved: { account: number | string; positionId: number; kind: string }[];
let captions: string[];
let replaying: boolean;
let stop: () => void;

function deps(): CaptureDeps {
  return {
    snapshot: (c) => {
      captions.push(`${c.symbol} ${c.timeframe} ${c.note ?? ""}`);
      return {} as HTMLCanvasElement;
    },
    encode: () => Promise.resolve(new Blob([new Uint8Array([1])])),
    save: (owner, positionId, kind) => {
      saved.push({ account: owner.scope === "live" ? owner.account : owner.session, positionId, kind });
      return Promise.resolve({ id: "x", account: 0, positionId, kind, mime: "image/webp", size: 1, createdAt: "" });
    },
    replayActive: () => replaying,
    whenIdle: (fn) => fn(),
    setTimer: (fn, ms) => setTimeout(fn, ms),
    clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    now: () => Date.now(),
  };
}

function connect(login: number) {
  store.setState({ connectionState: "connected", bridgeStatus: { type: "BRIDGE_STATUS", mt5Connected: true, eaVersion: "1.0", accountLogin: login } });
}
const hold = (...tickets: [number, string][]) => store.setState({ positions: tickets.map(([ticket, symbol]) => position({ ticket, symbol })) });

async function advance(ms: number) {
  vi.advanceTimersByTime(ms);
  for (let i = 0; i < 4; i++) await settle();
}

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  resetAutoCaptureForTests();
  saved = [];
  captions = [];
  replaying = false;
  store = createTerminalStore(chartStore);
  store.getState().initialize(new RecordingTransport(), { chart: false, cloud: fakeCloud({}) });
  store.setState({ cloudStatus: { connected: true, email: "t@example.com", syncedTrades: 0 }, activeSymbol: "EURUSD" });
  stop = startLiveAutoCapture(store, deps());
});
afterEach(() => {
  stop();
  store.getState().dispose();
  vi.useRealTimers();
});

describe("live entry and exit pictures", () => {
  it("never takes a position open at connection as an entry, but takes its exit, and a new one's entry", async () => {
    connect(7);
    hold([1, "EURUSD"]);
    hold([1, "EURUSD"], [2, "EURUSD"]);
    await advance(1199);
    expect(saved).toEqual([]);
    await advance(1);
    expect(saved).toEqual([{ account: 7, positionId: 2, kind: "entry" }]);
    hold([2, "EURUSD"]);
    await advance(1500);
    expect(saved).toEqual([
      { account: 7, positionId: 2, kind: "entry" },
      { account: 7, positionId: 1, kind: "exit" },
    ]);
    expect(captions).toEqual(["EURUSD M15 Entry #2", "EURUSD M15 Exit #1"]);
  });

  it("without a fresh list within 4 s, takes what is held then as the baseline", async () => {
    hold([1, "EURUSD"]);
    connect(7);
    await advance(4000);
    hold([1, "EURUSD"], [3, "EURUSD"]);
    await advance(1200);
    expect(saved).toEqual([{ account: 7, positionId: 3, kind: "entry" }]);
  });

  it("skips another symbol, a chart that changed symbol, the setting turned off, a replay and a signed-out cloud", async () => {
    connect(7);
    hold();
    hold([4, "GBPUSD"]);
    hold([4, "GBPUSD"], [5, "EURUSD"]);
    store.setState({ activeSymbol: "USDJPY" });
    await advance(1200);
    store.setState({ activeSymbol: "EURUSD" });
    hold([4, "GBPUSD"], [5, "EURUSD"], [6, "EURUSD"]);
    setAutoCapture(false);
    await advance(1200);
    setAutoCapture(true);
    replaying = true;
    hold([4, "GBPUSD"], [5, "EURUSD"], [6, "EURUSD"], [8, "EURUSD"]);
    await advance(1200);
    replaying = false;
    store.setState({ cloudStatus: { connected: false, syncedTrades: 0 } });
    hold([4, "GBPUSD"], [5, "EURUSD"], [6, "EURUSD"], [8, "EURUSD"], [9, "EURUSD"]);
    await advance(1200);
    expect(saved).toEqual([]);
    expect(localStorage.getItem(AUTO_CAPTURE_KEY)).toBe("on");
  });

  it("stops its pending captures when stopped", async () => {
    connect(7);
    hold();
    hold([2, "EURUSD"]);
    stop();
    await advance(2000);
    expect(saved).toEqual([]);
  });

  it("reads the setting once: on unless stored off, even when storage holds nonsense", () => {
    for (const [stored, on] of [
      [null, true],
      ["off", false],
      ["garbage", true],
    ] as const) {
      resetAutoCaptureForTests();
      if (stored === null) localStorage.removeItem(AUTO_CAPTURE_KEY);
      else localStorage.setItem(AUTO_CAPTURE_KEY, stored);
      expect(getAutoCapture()).toBe(on);
    }
  });
});

describe("backtest entry and exit pictures", () => {
  type Sessions = Pick<BacktestState, "session" | "account">;
  const sessions = createStore<Sessions>()(() => ({ session: null, account: null }));
  let stopBacktest: () => void;
  const pos = (id: number, volume = 0.1): BacktestPosition => ({ id, side: "BUY", volume, entryPrice: 1.1, entryTime: 0, sl: null, tp: null, riskSl: null });
  const account = (positions: BacktestPosition[]) => ({ positions }) as unknown as BacktestAccount;
  const run = (id: string, ...positions: BacktestPosition[]) =>
    sessions.setState({ session: { id, runId: 1, symbol: "EURUSD", timeframe: "M15", replayFrom: 0 }, account: account(positions) });
  const hold = (...positions: BacktestPosition[]) => sessions.setState({ account: account(positions) });

  beforeEach(() => {
    sessions.setState({ session: null, account: null });
    replaying = true;
    stopBacktest = startBacktestAutoCapture(store, sessions, deps());
  });
  afterEach(() => stopBacktest());

  it("takes a new position's entry and exit into the session's journal, never what the session started with, nor a partial close", async () => {
    run("s1", pos(1));
    hold(pos(1), pos(2));
    await advance(399);
    expect(saved).toEqual([]);
    await advance(1);
    hold(pos(1), pos(2, 0.05));
    hold(pos(2, 0.05));
    await advance(500);
    expect(saved).toEqual([
      { account: "s1", positionId: 2, kind: "entry" },
      { account: "s1", positionId: 1, kind: "exit" },
    ]);
    expect(captions).toEqual(["EURUSD M15 Entry #2 · Backtest", "EURUSD M15 Exit #1 · Backtest"]);
  });

  it("skips a capture once the replay stopped, the session changed, the chart shows another symbol or the setting went off", async () => {
    run("s1");
    hold(pos(1));
    replaying = false;
    await advance(400);
    replaying = true;
    hold(pos(1), pos(2));
    run("s2", pos(7));
    await advance(400);
    hold(pos(7), pos(8));
    store.setState({ activeSymbol: "GBPUSD" });
    await advance(400);
    store.setState({ activeSymbol: "EURUSD" });
    hold(pos(7), pos(8), pos(9));
    setAutoCapture(false);
    await advance(400);
    setAutoCapture(true);
    expect(saved).toEqual([]);
    hold(pos(8), pos(9));
    await advance(500);
    expect(saved).toEqual([{ account: "s2", positionId: 7, kind: "exit" }]);
  });

  it("logs a picture it could not store and goes on with the next", async () => {
    stopBacktest();
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    let first = true;
    const failing = deps();
    const save = failing.save;
    failing.save = (...args) => (first ? ((first = false), Promise.reject(new Error("12 screenshots is the most per trade"))) : save(...args));
    stopBacktest = startBacktestAutoCapture(store, sessions, failing);
    run("s1");
    hold(pos(1));
    hold(pos(1), pos(2));
    await advance(400);
    expect(errors).toHaveBeenCalledWith("Backtest journal screenshot not saved:", expect.any(Error));
    expect(saved).toEqual([{ account: "s1", positionId: 2, kind: "entry" }]);
    errors.mockRestore();
  });
});
