import { afterEach, describe, expect, it, vi } from "vitest";
import { chartStore } from "../chart";
import type { OhlcvBar, Timeframe } from "../terminal/protocol";
import { createTerminalStore } from "../terminal/store";
import { DISCONNECTED_TEXT, NO_BRIDGE_TEXT, ReplayEngine, type ReplayClock } from "./engine";
import { clearHistoryCache } from "./history";
import { FIXTURE_START, FakeHistoryTransport, fixtureBars, fixtureMinutes } from "./testing";

const DAY = 86_400;
const minutes = fixtureMinutes(4);
const bars = fixtureBars(minutes);

/** A clock the test moves by hand: each call of `frame` is one timer tick. */
class HandClock implements ReplayClock {
  t = 0;
  fn: (() => void) | null = null;
  now = () => this.t;
  every = (_ms: number, fn: () => void) => {
    this.fn = fn;
    return () => {
      this.fn = null;
    };
  };
  frame(ms = 50) {
    this.t += ms;
    this.fn?.();
  }
}

let engines: ReplayEngine[] = [];
afterEach(() => {
  for (const e of engines) e.dispose();
  engines = [];
  clearHistoryCache();
});

function setup(timeframe: Timeframe = "H1", fixture: Partial<Record<Timeframe, OhlcvBar[]>> = bars) {
  const transport = new FakeHistoryTransport(fixture);
  const terminal = createTerminalStore(chartStore);
  terminal.setState({ activeSymbol: "EURUSD", timeframe, transport, bridgeStatus: { type: "BRIDGE_STATUS", mt5Connected: true, eaVersion: "0.6.0", accountLogin: 1 } });
  const clock = new HandClock();
  const engine = new ReplayEngine(terminal, clock);
  engines.push(engine);
  const state = () => engine.store.getState();
  const ready = () => vi.waitFor(() => expect(["ready", "ended", "off"]).toContain(state().phase));
  return { transport, terminal, clock, engine, state, ready };
}

const monday = FIXTURE_START;

describe("starting", () => {
  it("starts with the clicked candle closed and nothing after it", async () => {
    const { engine, state, ready } = setup("H1");
    engine.openPicker();
    expect(state().phase).toBe("picking");
    engine.startAtBar(monday + 10 * 3600 + 5);
    expect(state()).toMatchObject({ phase: "loading", runId: 1, note: "Loading EURUSD H1 history…" });
    await ready();
    expect(state()).toMatchObject({ phase: "ready", cursor: monday + 11 * 3600, note: null, error: null });
    const last = state().visible[state().visible.length - 1];
    expect(last?.time).toBe(monday + 10 * 3600);
    expect(last).toEqual(bars.H1.find((b) => b.time === monday + 10 * 3600));
  });

  it("starts a day at its midnight with the last bar before it closed", async () => {
    const { engine, state, ready } = setup("M15");
    engine.startAtTime(monday + DAY);
    await ready();
    expect(state().cursor).toBe(monday + DAY);
    expect(state().visible[state().visible.length - 1]?.time).toBe(monday + DAY - 900);
  });

  it("says there is no history at that date, and falls back to off", async () => {
    const { engine, state, ready } = setup("H1");
    engine.startAtBar(monday - 30 * DAY);
    await ready();
    expect(state()).toMatchObject({ phase: "off", error: "MT5 has no H1 history of EURUSD at that date.", cursor: null, visible: [] });
  });

  it("needs MetaTrader 5 connected, not only the shell", () => {
    const { engine, terminal, state } = setup();
    terminal.setState({ bridgeStatus: { type: "BRIDGE_STATUS", mt5Connected: false, eaVersion: null, accountLogin: null } });
    engine.openPicker();
    expect(state()).toMatchObject({ phase: "off", error: NO_BRIDGE_TEXT });
    expect(engine.resumeAt("EURUSD", "H1", monday)).toBeNull();
  });

  it("exits with a message when MetaTrader 5 goes away while loading", () => {
    const { engine, terminal, transport, state } = setup();
    transport.delayMs = 10_000;
    engine.startAtBar(monday + 3600);
    terminal.setState({ bridgeStatus: { type: "BRIDGE_STATUS", mt5Connected: false, eaVersion: null, accountLogin: null } });
    expect(state()).toMatchObject({ phase: "off", error: DISCONNECTED_TEXT, cursor: null });
  });

  it("leaves no trace of a start superseded by another or by exit", async () => {
    const { engine, transport, state, ready } = setup("H1");
    transport.delayMs = 5;
    engine.startAtBar(monday + 5 * 3600);
    engine.startAtBar(monday + DAY + 5 * 3600);
    await ready();
    expect(state()).toMatchObject({ runId: 2, cursor: monday + DAY + 6 * 3600 });
    engine.startAtBar(monday + 3 * DAY);
    engine.exit();
    await new Promise((r) => setTimeout(r, 30));
    expect(state()).toMatchObject({ phase: "off", cursor: null, visible: [], error: null, note: null });
  });
});

describe("playing", () => {
  it("on H1 at speed 1 moves one bar a second, building the forming bar from minutes within the final bar", async () => {
    const { engine, clock, state, ready } = setup("H1");
    engine.startAtBar(monday + 2 * 3600);
    await ready();
    const seen: OhlcvBar[] = [];
    engine.onReplayBar((b) => seen.push(b));
    const start = state().cursor ?? 0;
    engine.play();
    for (let i = 0; i < 20; i++) clock.frame(50);
    expect(state().cursor).toBeCloseTo(start + 3600, 6);
    const byTime = new Map(bars.H1.map((b) => [b.time, b]));
    // Each frame adds about three minutes; no forming bar passes the final bar's range.
    expect(seen.length).toBeGreaterThanOrEqual(20);
    for (const b of seen) {
      const final = byTime.get(b.time) as OhlcvBar;
      expect(b.high).toBeLessThanOrEqual(final.high);
      expect(b.low).toBeGreaterThanOrEqual(final.low);
    }
    const forming = seen.filter((b) => b.time === start);
    expect(forming.length).toBeGreaterThan(15);
    engine.pause();
    expect(state().playing).toBe(false);
    // At (or a hair before) the next bar's open the played bar is the last one shown, whole.
    expect(state().visible[state().visible.length - 1]).toEqual(byTime.get(start));
  });

  it("never lets one frame count more than 250 ms, and skips the weekend", async () => {
    const { engine, clock, state, ready } = setup("H4");
    engine.startAtBar(monday + 4 * DAY + 16 * 3600);
    await ready();
    engine.setSpeed(10);
    engine.play();
    const cursors: number[] = [];
    // A stalled window's 10 s count as 250 ms: at 10 bars/s that is 2.5 bars, not 400.
    await vi.waitFor(() => {
      clock.frame(10_000);
      cursors.push(state().cursor ?? 0);
      expect(state().cursor).toBeGreaterThan(monday + 7 * DAY);
    });
    const saturday = monday + 5 * DAY;
    expect(cursors.filter((c) => c > saturday && c < monday + 7 * DAY)).toEqual([]);
    expect(Math.max(...cursors)).toBeLessThanOrEqual(monday + 7 * DAY + 4 * 3600);
  });

  it("reaches the present and ends; a step there keeps it ended", async () => {
    const short = fixtureBars(fixtureMinutes(1));
    const { engine, clock, state, ready } = setup("D1", short);
    engine.startAtBar(monday + 3 * DAY);
    await ready();
    engine.setSpeed(10);
    engine.play();
    await vi.waitFor(() => {
      clock.frame(250);
      expect(state().phase).toBe("ended");
    });
    expect(state().playing).toBe(false);
    expect(state().visible).toHaveLength(5);
    engine.step();
    expect(state().phase).toBe("ended");
  });

  it("steps one bar at a time and shows whole bars without minutes", async () => {
    const { engine, state, ready } = setup("H1", { H1: bars.H1, M1: [] });
    engine.startAtBar(monday + 3600);
    await ready();
    const cursor = state().cursor ?? 0;
    engine.step();
    expect(state().cursor).toBe(cursor + 3600);
    expect(state().visible[state().visible.length - 1]?.time).toBe(cursor);
    expect(engine.replayBarsBetween(cursor, cursor + 3600).bars).toEqual([bars.H1.find((b) => b.time === cursor)]);
  });
});

describe("the chart's instrument", () => {
  it("restarts at the same cursor on another timeframe with the same run", async () => {
    const { engine, terminal, state, ready } = setup("H1");
    engine.startAtBar(monday + 2 * DAY + 7 * 3600);
    await ready();
    const cursor = state().cursor;
    terminal.getState().setTimeframe("M15");
    expect(state()).toMatchObject({ phase: "loading", runId: 1, timeframe: "M15" });
    await ready();
    expect(state()).toMatchObject({ phase: "ready", cursor, runId: 1 });
    expect(state().visible[state().visible.length - 1]?.time).toBe((cursor ?? 0) - 900);
  });

  it("hands a backtest the minutes between two times", async () => {
    const { engine, state, ready } = setup("H1");
    engine.startAtBar(monday + 3600);
    await ready();
    const cursor = state().cursor ?? 0;
    const { bars: got, reach } = engine.replayBarsBetween(cursor, cursor + 600);
    expect(got.map((b) => b.time)).toEqual(Array.from({ length: 10 }, (_, i) => cursor + i * 60));
    expect(reach).toBe(cursor + 600);
    expect(engine.replayProcessedStart(cursor + 30)).toBe(cursor + 60);
    expect(engine.replayBarTimeAt(cursor + 30)).toBe(cursor);
  });
});
