import { describe, expect, it } from "vitest";
import { averageTrueRange, findSwings, inKillZone, isIntraday, marketStructure, newYorkOffsetHours, unpackSeries } from "./series";
import { acceptSignal, detectSignals, type EntryAnalysis, type RawSignal } from "./setups";
import { replaySignal, setupResults } from "./replay";
import { mergeLevels, NOT_ENOUGH_BARS, scanSetups } from "./scan";
import { barsFromHighs, barsOf, packBars, randomWalk, seriesOf } from "./testing";
import type { Signal, TradeOutcome } from "./types";

describe("swings", () => {
  it("an equal high before a bar prevents its swing, an equal high after it does not", () => {
    // Bar 3 is the candidate in both; in the first an earlier bar matches it, in the second a later one.
    const before = findSwings(seriesOf(barsFromHighs([1, 5, 2, 5, 2, 1, 1, 0])));
    expect(before.some((s) => s.kind === "high" && s.index === 3)).toBe(false);
    const after = findSwings(seriesOf(barsFromHighs([1, 2, 3, 5, 2, 5, 1, 0])));
    expect(after.find((s) => s.kind === "high" && s.index === 3)).toMatchObject({ price: 5, confirmedAt: 6, sweptAt: Infinity });
  });

  it("a swing is swept by the first later bar strictly beyond it", () => {
    const swings = findSwings(seriesOf(barsFromHighs([1, 2, 3, 5, 4, 3, 2, 5, 6, 1])));
    expect(swings.find((s) => s.kind === "high" && s.index === 3)?.sweptAt).toBe(8);
  });
});

describe("market structure", () => {
  it("the first break is a BOS and a break against the trend a CHOCH", () => {
    // A swing high at 3 (12) and a swing low at 9 (4): the close above 12 breaks up first, then a close below 4.
    const rows: [number, number, number, number][] = [
      [9, 10, 8, 9], [10, 11, 9, 10], [10, 11, 9, 10], [11, 12, 10, 11], [10, 11, 9, 10], [9, 10, 8, 9], [8, 9, 7, 8],
      [11, 13, 10, 12.5], [8, 9, 6, 7], [6, 7, 4, 5], [6, 8, 5, 7], [7, 9, 6, 8], [8, 9, 7, 8], [5, 6, 3, 3.5], [4, 5, 3, 4],
    ];
    const s = seriesOf(barsOf(rows));
    const { events, trend } = marketStructure(s, findSwings(s));
    expect(events.map((e) => [e.index, e.kind, e.direction])).toEqual([
      [7, "BOS", "long"],
      [13, "CHOCH", "short"],
    ]);
    expect(trend[6]).toBe(0);
    expect(trend[7]).toBe(1);
    expect(trend[14]).toBe(-1);
  });
});

describe("average true range", () => {
  it("is the running mean for 14 bars and Wilder's average after", () => {
    const s = seriesOf(barsOf(Array.from({ length: 16 }, (_, i) => [10, 10 + (i === 15 ? 16 : 2), 10, 10] as const)));
    const atr = averageTrueRange(s);
    expect(atr[0]).toBe(2);
    expect(atr[13]).toBe(2);
    expect(atr[14]).toBe(2);
    expect(atr[15]).toBeCloseTo((2 * 13 + 16) / 14, 10);
  });
});

// A flat analysis of the given bars with a fixed ATR, for acceptance and replay cases.
function flatAnalysis(rows: [number, number, number, number][], atr = 1): EntryAnalysis {
  const bars = seriesOf(barsOf(rows));
  return { bars, atr: new Float64Array(bars.length).fill(atr), swings: [], highs: [], lows: [], events: [], intraday: true, serverOffsetSec: 0 };
}

const raw = (over: Partial<RawSignal>): RawSignal => ({
  setup: "SMC",
  direction: "long",
  index: 0,
  entry: 99,
  stop: 98,
  zone: { top: 99, bottom: 98.5, fromIndex: 0 },
  expiryBars: 40,
  note: "",
  ...over,
});

describe("accepting a signal", () => {
  const a = flatAnalysis([[100, 101, 99, 100]]);
  it.each([
    ["entry at the close", raw({ entry: 100 }), null],
    ["entry above the close", raw({ entry: 100.5 }), null],
    ["a stop 5 ATR away", raw({ stop: 94 }), null],
    ["a short entry below the close", raw({ direction: "short", entry: 99.5, stop: 101 }), null],
  ])("drops %s", (_name, signal, expected) => {
    expect(acceptSignal(a, signal)).toBe(expected);
  });

  it("pushes a stop 0.1 ATR away out to 0.25 ATR", () => {
    expect(acceptSignal(a, raw({ stop: 98.9 }))?.stop).toBeCloseTo(98.75, 10);
    expect(acceptSignal(a, raw({ direction: "short", entry: 101, stop: 101.1 }))?.stop).toBeCloseTo(101.25, 10);
  });

  it("takes the nearest unswept opposite swing at least 1R beyond as the next level", () => {
    const highs = [
      { kind: "high" as const, index: 0, price: 99.5, confirmedAt: 0, sweptAt: Infinity }, // under 1R
      { kind: "high" as const, index: 0, price: 103, confirmedAt: 0, sweptAt: Infinity },
      { kind: "high" as const, index: 0, price: 101, confirmedAt: 0, sweptAt: 0 }, // swept already
      { kind: "high" as const, index: 0, price: 102, confirmedAt: 0, sweptAt: 5 },
    ];
    expect(acceptSignal({ ...a, highs }, raw({}))?.nextLevel).toBe(102);
  });
});

function signal(over: Partial<Signal>): Signal {
  return { ...raw({}), time: 0, nextLevel: null, ...over };
}

describe("replaying a signal", () => {
  // Signal bar closes at 100; a long limit at 99 with its stop at 98 (1R = 1).
  const sig = signal({ entry: 99, stop: 98, expiryBars: 3 });
  const replay = (rows: [number, number, number, number][], target: number | null, s = sig, spread = 0) =>
    replaySignal(seriesOf(barsOf([[100, 100.5, 99.5, 100], ...rows])), s, target, spread);

  it.each<[string, [number, number, number, number][], number | null, Partial<TradeOutcome>]>([
    ["an up bar touching the entry and the target fills and wins in the bar", [[99.5, 101.2, 98.9, 101]], 101, { outcome: "win", fillIndex: 1, exitIndex: 1, r: 2 }],
    ["a down bar fills on its low after the high passed the target and does not win in the bar", [[99.8, 99.9, 98.9, 99]], 99.8, { outcome: "open", fillIndex: 1 }],
    ["the stop on the filling extreme is a loss", [[99.5, 99.6, 97.9, 98.5]], 101, { outcome: "loss", r: -1, exitIndex: 1 }],
    ["price rising through the target unfilled is missed", [[100, 101.5, 99.5, 101.4]], 101, { outcome: "missed", fillIndex: null }],
    ["no target", [[100, 101.5, 99.5, 101.4]], null, { outcome: "no_target" }],
    ["waiting past the expiry", [[100, 100.4, 99.5, 100], [100, 100.4, 99.5, 100], [100, 100.4, 99.5, 100]], 101, { outcome: "expired" }],
  ])("%s", (_name, rows, target, expected) => {
    expect(replay(rows, target)).toMatchObject(expected);
  });

  it("a target below the signal's close is never missed", () => {
    // The target lies under the close: rising through it before a fill is not a miss.
    expect(replay([[100, 100.4, 99.5, 100]], 99.8, signal({ entry: 99, stop: 98.9, expiryBars: 10 })).outcome).toBe("open");
  });

  it("the spread makes a long fill only when the ask reaches the entry", () => {
    expect(replay([[99.5, 99.6, 98.95, 99.5]], 101, sig, 0.1).fillIndex).toBeNull();
    expect(replay([[99.5, 99.6, 98.9, 99.5]], 101, sig, 0.1).fillIndex).toBe(1);
  });

  it("a trade still open 200 bars after its fill is closed at that bar's close", () => {
    const rows: [number, number, number, number][] = [[99.5, 99.6, 98.9, 99.5]];
    for (let i = 0; i < 200; i++) rows.push([99.5, 99.8, 98.5, i === 199 ? 99.5 : 99.4]);
    expect(replay(rows, 105)).toMatchObject({ outcome: "timeout", fillIndex: 1, exitIndex: 201, r: 0.5 });
  });
});

describe("setup results", () => {
  const o = (outcome: TradeOutcome["outcome"], r = 0, filled = true): TradeOutcome => ({ outcome, target: 1, fillIndex: filled ? 1 : null, exitIndex: null, r });
  it("counts finished trades, open ones apart, and the longest losing run", () => {
    const res = setupResults([o("loss", -1), o("loss", -1), o("win", 2), o("missed", 0, false), o("no_target", 0, false), o("open"), o("timeout", -0.5), o("loss", -1), o("loss", -1)]);
    expect(res).toMatchObject({ signals: 9, trades: 7, wins: 1, losses: 4, timeouts: 1, open: 1, noTarget: 1, maxLosingStreak: 3, lowSample: true });
    expect(res.winRate).toBeCloseTo(1 / 6, 10);
    expect(res.avgR).toBeCloseTo(-2.5 / 6, 10);
    expect(res.profitFactor).toBeCloseTo(2 / 4.5, 10);
    expect(setupResults([o("win", 2)]).profitFactor).toBeNull();
    expect(setupResults([]).winRate).toBeNull();
  });
});

describe("key levels", () => {
  it("merges levels within 0.15 ATR into the higher one with both labels", () => {
    const levels = mergeLevels(
      [
        { price: 100, label: "HTF swing high" },
        { price: 100.1, label: "Previous day high" },
        { price: 99, label: "Entry swing low" },
        { price: 99.05, label: "Entry swing low" },
      ],
      1,
    );
    expect(levels).toEqual([
      { id: "L1", price: 100.1, label: "Previous day high · HTF swing high" },
      { id: "L2", price: 99.05, label: "Entry swing low" },
    ]);
  });
});

describe("kill zones", () => {
  it.each([
    // 2026: summer time from 8 March 07:00 UTC to 1 November 06:00 UTC.
    ["just before the March change", Date.UTC(2026, 2, 8, 6, 59) / 1000, -5],
    ["at the March change", Date.UTC(2026, 2, 8, 7, 0) / 1000, -4],
    ["just before the November change", Date.UTC(2026, 10, 1, 5, 59) / 1000, -4],
    ["at the November change", Date.UTC(2026, 10, 1, 6, 0) / 1000, -5],
  ])("New York's offset %s", (_name, utc, offset) => {
    expect(newYorkOffsetHours(utc)).toBe(offset);
  });

  it("takes the broker offset off before converting, and keeps 2–4 and 7–9 New York time", () => {
    const summer = Date.UTC(2026, 6, 1, 12, 30) / 1000; // 08:30 in New York
    expect(inKillZone(summer, 0)).toBe(true);
    expect(inKillZone(summer + 3 * 3600, 3 * 3600)).toBe(true);
    expect(inKillZone(summer + 2 * 3600, 0)).toBe(false); // 10:30
    const winter = Date.UTC(2026, 0, 5, 7, 15) / 1000; // 02:15 in New York
    expect(inKillZone(winter, 0)).toBe(true);
    expect(inKillZone(winter - 3600, 0)).toBe(false); // 01:15
  });

  it("a series is intraday with a median spacing under four hours", () => {
    expect(isIntraday(seriesOf(barsOf([[1, 1, 1, 1], [1, 1, 1, 1], [1, 1, 1, 1]], 3600)))).toBe(true);
    expect(isIntraday(seriesOf(barsOf([[1, 1, 1, 1], [1, 1, 1, 1], [1, 1, 1, 1]], 14400)))).toBe(false);
    expect(isIntraday(seriesOf(barsOf([[1, 1, 1, 1], [1, 1, 1, 1]], 60)))).toBe(false);
  });
});

describe("the scan", () => {
  const input = (entry: Float64Array) => ({
    setups: ["SMC", "ICT", "SUPPLY_DEMAND", "TRENDLINE"] as const,
    rr: 2,
    spread: 0.2,
    serverOffsetSec: 7200,
    entry,
    htf: packBars(randomWalk(400, 14400, 3)),
    bias: packBars(randomWalk(300, 86400, 5)),
  });

  it("fails with fewer than 50 entry bars", () => {
    expect(() => scanSetups({ ...input(packBars(randomWalk(49, 900))), setups: ["SMC"] })).toThrow(NOT_ENOUGH_BARS);
  });

  it("on a year of bars gives numbered candidates nearest first and levels from the top down", () => {
    const bars = randomWalk(6000, 900);
    const result = scanSetups({ ...input(packBars(bars)), setups: ["SMC", "ICT", "SUPPLY_DEMAND", "TRENDLINE"] });
    expect(result.report.setups.map((r) => r.setup)).toEqual(["SMC", "ICT", "SUPPLY_DEMAND", "TRENDLINE"]);
    expect(result.report.bars).toEqual({ count: 6000, from: bars[0]?.time, to: bars[5999]?.time });
    for (const r of result.report.setups) expect(r.year.fixed.signals).toBeGreaterThan(0);
    expect(result.candidates.map((c) => c.id)).toEqual(result.candidates.map((_, i) => `C${i + 1}`));
    const distances = result.candidates.map((c) => c.distanceAtr);
    expect(distances).toEqual([...distances].sort((a, b) => a - b));
    for (const c of result.candidates) expect(c.signal.entry).not.toBe(c.fixedTarget);
    const prices = result.levels.map((l) => l.price);
    expect(prices).toEqual([...prices].sort((a, b) => b - a));
    expect(result.levels.some((l) => l.label.includes("Previous day high"))).toBe(true);
    expect(result.context.price).toBe(bars[5999]?.close);
    expect([...result.ranked].sort()).toEqual(["ICT", "SMC", "SUPPLY_DEMAND", "TRENDLINE"]);
  });

  it("drops signals against the higher timeframe's trend", () => {
    const bars = randomWalk(3000, 900, 11);
    const s = unpackSeries(packBars(bars));
    const swings = findSwings(s);
    const a: EntryAnalysis = {
      bars: s,
      atr: averageTrueRange(s),
      swings,
      highs: swings.filter((x) => x.kind === "high"),
      lows: swings.filter((x) => x.kind === "low"),
      events: marketStructure(s, swings).events,
      intraday: true,
      serverOffsetSec: 0,
    };
    const none = detectSignals(a, "SMC", new Int8Array(s.length));
    expect(none.some((x) => x.direction === "short")).toBe(true);
    expect(detectSignals(a, "SMC", new Int8Array(s.length).fill(1)).every((x) => x.direction === "long")).toBe(true);
  });
});
