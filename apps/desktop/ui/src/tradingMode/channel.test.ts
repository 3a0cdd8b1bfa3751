// @vitest-environment node
// Node's own BroadcastChannel carries the messages between the "windows": each window is a
// fresh copy of the channel's modules, as each web view runs its own copy of the interface.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FrontendToBridgeCommand } from "../terminal/protocol";
import { createTerminalStore } from "../terminal/store";
import { RecordingTransport, settle } from "../terminal/testing";
import type { BacktestLink, BacktestState, ReplayLink } from "./channel";

type Window = typeof import("./index") & typeof import("./channel");

async function openWindow(): Promise<Window> {
  vi.resetModules();
  const index = await import("./index");
  const channel = await import("./channel");
  return { ...index, ...channel };
}

function fakeBacktest(initial: Partial<BacktestState> = {}) {
  let state: BacktestState = { session: null, account: null, error: null, warnings: [], settings: {}, rules: {}, ...initial };
  const listeners = new Set<() => void>();
  const link: BacktestLink & { commands: FrontendToBridgeCommand[]; accept: boolean; rules: unknown[]; mirrored: unknown[]; set(patch: Partial<BacktestState>): void } = {
    commands: [],
    accept: true,
    rules: [],
    mirrored: [],
    get: () => state,
    subscribe(l: () => void) {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    set(patch: Partial<BacktestState>) {
      state = { ...state, ...patch };
      listeners.forEach((l) => l());
    },
    runCommand(command: FrontendToBridgeCommand) {
      link.commands.push(command);
      return link.accept;
    },
    setRules(patch: unknown) {
      link.rules.push(patch);
    },
    mirror(s: Partial<BacktestState>) {
      link.mirrored.push(s);
      state = { ...state, ...s };
    },
  };
  return link;
}

function fakeReplay(phase = "off") {
  let state = { phase, symbol: phase === "off" ? null : "XAUUSD", timeframe: phase === "off" ? null : "M15", cursor: phase === "off" ? null : 1_700_000_000 };
  const listeners = new Set<() => void>();
  return {
    get: () => state,
    subscribe(l: () => void) {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    set(patch: Partial<typeof state>) {
      state = { ...state, ...patch };
      listeners.forEach((l) => l());
    },
  } satisfies ReplayLink & Record<string, unknown>;
}

/** Every message on the channel, as a window that only listens sees them. */
function listenAll() {
  const ch = new BroadcastChannel("varnello:backtest");
  const seen: { type: string; [k: string]: unknown }[] = [];
  ch.onmessage = (e: MessageEvent) => seen.push(e.data as { type: string });
  return { seen, close: () => ch.close() };
}

/** Lets the channel deliver what was posted: its messages travel outside the fake timers. */
async function until(probe: () => boolean, what: string) {
  for (let i = 0; i < 500; i++) {
    if (probe()) return;
    await new Promise((ok) => setImmediate(ok));
  }
  throw new Error(`never happened: ${what}`);
}

const close: FrontendToBridgeCommand = { type: "CLOSE_POSITION", requestId: "cls_1_3", ticket: 3, volume: 0 };
const teardown: (() => void)[] = [];

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
});
afterEach(() => {
  for (const t of teardown.splice(0)) t();
  vi.useRealTimers();
});

async function mainWindow(backtest = fakeBacktest(), replay = fakeReplay("playing")) {
  const w = await openWindow();
  teardown.push(w.setupBacktestChannel({ main: true, backtest, replay }), w.closeBacktestChannelForTests);
  return { w, backtest, replay };
}

async function otherWindow(backtest = fakeBacktest()) {
  const w = await openWindow();
  teardown.push(w.setupBacktestChannel({ main: false, backtest }), w.closeBacktestChannelForTests);
  return { w, backtest };
}

describe("the backtest channel", () => {
  it("a window opened while a backtest runs shows it at once", async () => {
    const main = await mainWindow(fakeBacktest({ account: { balance: 1000 }, session: { id: "s1" } }));
    expect(main.w.currentTradingMode()).toBe("backtest");
    const panel = await otherWindow();
    expect(panel.w.currentTradingMode()).toBe("live");
    await until(() => panel.w.currentTradingMode() === "backtest", "the panel in backtest mode");
    expect(panel.backtest.get()).toMatchObject({ account: { balance: 1000 }, session: { id: "s1" } });
  });

  it("a close command from a panel reaches the main window's account, then the new account follows within 120 ms", async () => {
    const main = await mainWindow(fakeBacktest({ account: { positions: 1 } }));
    const panel = await otherWindow();
    await until(() => panel.backtest.mirrored.length > 0, "the first state");
    const answer = panel.w.runBacktestCommand(close);
    await until(() => main.backtest.commands.length === 1, "the command in the main window");
    expect(main.backtest.commands[0]).toEqual(close);
    main.backtest.set({ account: { positions: 0 } });
    await expect(answer).resolves.toBeNull();
    vi.advanceTimersByTime(120);
    await until(() => (panel.backtest.get().account as { positions: number }).positions === 0, "the new account in the panel");
  });

  it("fifty account changes within 100 ms give at most two state messages, the last with the final account", async () => {
    const main = await mainWindow();
    const spy = listenAll();
    teardown.push(spy.close);
    // The state sent at start-up is not part of the burst.
    vi.advanceTimersByTime(500);
    for (let i = 0; i < 20; i++) await new Promise((ok) => setImmediate(ok));
    spy.seen.length = 0;
    for (let i = 1; i <= 50; i++) {
      main.backtest.set({ account: { n: i } });
      vi.advanceTimersByTime(2);
    }
    vi.advanceTimersByTime(240);
    await until(() => spy.seen.some((m) => (m["snapshot"] as { account: { n: number } | null }).account?.n === 50), "the final account");
    expect(spy.seen.filter((m) => m.type === "state").length).toBeLessThanOrEqual(2);
  });

  it("passes refusals on, and a panel's rule changes", async () => {
    const main = await mainWindow();
    const panel = await otherWindow();
    main.backtest.accept = false;
    main.backtest.set({ error: "Position #3 is not open" });
    await expect(panel.w.runBacktestCommand(close)).resolves.toBe("Position #3 is not open");
    main.backtest.set({ error: null });
    await expect(panel.w.runBacktestCommand(close)).resolves.toBe("The backtest refused that.");
    await expect(main.w.runBacktestCommand(close)).resolves.toBe("The backtest refused that.");
    panel.w.sendBacktestRules({ risk: { maxDailyLoss: 100 } });
    await until(() => main.backtest.rules.length === 1, "the rules in the main window");
    expect(main.backtest.rules).toEqual([{ risk: { maxDailyLoss: 100 } }]);
  });

  it("with the main window closed a command gives up after 5 s, and a late answer is ignored", async () => {
    const panel = await otherWindow();
    const stray = new BroadcastChannel("varnello:backtest");
    teardown.push(() => stray.close());
    const ids: string[] = [];
    stray.onmessage = (e: MessageEvent) => {
      const m = e.data as { type: string; id?: string };
      if (m.type === "command" && m.id !== undefined) ids.push(m.id);
    };
    let answer: string | null | undefined;
    void panel.w.runBacktestCommand(close).then((a) => (answer = a));
    await until(() => ids.length === 1, "the command on the channel");
    expect(ids[0]).toMatch(/^[0-9a-z]+-[0-9a-z]{6}$/);
    vi.advanceTimersByTime(4999);
    await Promise.resolve();
    expect(answer).toBeUndefined();
    vi.advanceTimersByTime(1);
    await until(() => answer !== undefined, "the answer");
    expect(answer).toBe("The main window did not answer. Is the backtest still running?");
    stray.postMessage({ type: "result", id: ids[0], error: null });
    await new Promise((ok) => setImmediate(ok));
    expect(answer).toBe("The main window did not answer. Is the backtest still running?");
  });

  it("switching the main window to live turns the other windows live with the next state", async () => {
    const main = await mainWindow();
    const panel = await otherWindow();
    await until(() => panel.w.currentTradingMode() === "backtest", "backtest mode");
    main.replay.set({ phase: "off", symbol: null, timeframe: null, cursor: null });
    expect(main.w.currentTradingMode()).toBe("live");
    vi.advanceTimersByTime(120);
    await until(() => panel.w.currentTradingMode() === "live", "live mode in the panel");
  });

  it("a window without broadcast channels stays live and says it cannot reach the backtest", async () => {
    vi.stubGlobal("BroadcastChannel", undefined);
    try {
      const panel = await otherWindow();
      expect(panel.w.currentTradingMode()).toBe("live");
      await expect(panel.w.runBacktestCommand(close)).resolves.toBe("This window cannot reach the backtest.");
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe("the command router", () => {
  it("rejects in live mode when the bridge send failed, which the store alone only records", async () => {
    const { routeCommand, liveSend } = await openWindow();
    const store = createTerminalStore();
    const transport = new RecordingTransport();
    store.getState().initialize(transport);
    await settle();
    const send = liveSend(store);
    await expect(routeCommand("live", close, send)).resolves.toBeNull();
    expect(transport.sent).toContainEqual(close);
    transport.failWith = "MT5 BridgeEA is not connected";
    await expect(routeCommand("live", { ...close, requestId: "cls_2_3" }, send)).rejects.toThrow("MT5 BridgeEA is not connected");
    store.getState().dispose();
  });

  it("sends to the backtest in backtest mode", async () => {
    const main = await mainWindow();
    await expect(main.w.routeCommand("backtest", close, () => Promise.reject(new Error("not the bridge")))).resolves.toBeNull();
    expect(main.backtest.commands).toEqual([close]);
  });
});
