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

type Row = [number, number, number, number];

// The entry analysis the scan makes of a handful of bars.
function analysisOf(rows: Row[], intraday = false, serverOffsetSec = 0): EntryAnalysis {
  const bars = seriesOf(barsOf(rows));
  const swings = findSwings(bars);
  return {
    bars,
    atr: averageTrueRange(bars),
    swings,
    highs: swings.filter((x) => x.kind === "high"),
    lows: swings.filter((x) => x.kind === "low"),
    events: marketStructure(bars, swings).events,
    intraday,
    serverOffsetSec,
  };
}
const noFilter = (rows: Row[]) => new Int8Array(rows.length);

describe("the four setups", () => {
  it("SMC: the last opposite candle at or before the break's extreme is the order block", () => {
    // The BOS up at bar 7 (its extreme the low of bar 6, bar 5 the down candle before it), then a
    // CHOCH down at bar 13 (its extreme the high of bar 11, itself an up candle).
    const rows: Row[] = [
      [9, 10, 8, 9], [10, 11, 9, 10], [10, 11, 9, 10], [11, 12, 10, 11], [10, 11, 9, 10], [9.5, 10, 8, 8.5], [8, 9, 7, 8],
      [11, 13, 10, 12.5], [8, 9, 6, 7], [6, 7, 4, 5], [6, 8, 5, 7], [7, 9, 6, 8], [8, 9, 7, 8], [5, 6, 3, 3.5], [4, 5, 3, 4],
    ];
    const a = analysisOf(rows);
    const [long, short] = detectSignals(a, "SMC", noFilter(rows));
    expect(long).toMatchObject({ direction: "long", index: 7, entry: 10, zone: { top: 10, bottom: 8, fromIndex: 5 }, expiryBars: 40 });
    expect(long?.stop).toBeCloseTo(8 - 0.1 * (a.atr[7] ?? 0), 10);
    expect(long?.note).toBe("Break of structure up; entry on the return to the bullish order block");
    expect(short).toMatchObject({ direction: "short", index: 13, entry: 6, zone: { top: 9, bottom: 6, fromIndex: 11 } });
    expect(short?.note).toBe("Change of character down; entry on the return to the bearish order block");
  });

  // A swing low at bar 3 (9) and a swing high at bar 7 (14); bar 11 dips to 8.5 under the low,
  // and bar 14 closes above the high with a gap between bar 12's high and bar 14's low.
  const ictRows: Row[] = [
    [12, 13, 11, 12], [11.5, 12.5, 10.5, 11], [11, 12, 10, 10.5], [10.5, 11, 9, 10], [10, 11.5, 9.5, 11], [11, 12.5, 10.5, 12], [12, 13.5, 11.5, 13],
    [13, 14, 12.5, 13.5], [13.5, 13.8, 12, 12.5], [12.5, 12.8, 11, 11.5], [11.5, 11.8, 9.5, 10], [10, 10.5, 8.5, 9], [9, 10.5, 8.8, 10.3],
    [10.5, 12.5, 10.4, 12.3], [12.5, 14.5, 12, 14.4],
  ];

  it("ICT: a sweep of sell-side liquidity and a shift up enter at the middle of the fair value gap", () => {
    const a = analysisOf(ictRows);
    const signals = detectSignals(a, "ICT", noFilter(ictRows));
    expect(signals).toHaveLength(1);
    expect(signals[0]).toMatchObject({ direction: "long", index: 14, entry: 11.25, zone: { top: 12, bottom: 10.5, fromIndex: 13 }, expiryBars: 30 });
    expect(signals[0]?.stop).toBeCloseTo(8.5 - 0.1 * (a.atr[14] ?? 0), 10);
    expect(signals[0]?.note).toBe("Sell-side liquidity swept, market structure shift up; entry at the fair value gap midpoint");
  });

  it("ICT: nothing without a sweep, nor on an intraday series outside the kill zones", () => {
    const unswept = ictRows.map((r, i): Row => (i === 11 ? [10, 10.5, 9.2, 9.4] : i === 12 ? [9.4, 10.5, 9.3, 10.3] : r));
    expect(detectSignals(analysisOf(unswept), "ICT", noFilter(ictRows))).toEqual([]);
    // The break comes at 01:45 UTC, 20:45 in New York; a broker 11 hours behind UTC puts it at 07:45.
    expect(detectSignals(analysisOf(ictRows, true, 0), "ICT", noFilter(ictRows))).toEqual([]);
    expect(detectSignals(analysisOf(ictRows, true, -11 * 3600), "ICT", noFilter(ictRows))).toHaveLength(1);
  });

  it("SUPPLY_DEMAND: a tight base left by an explosive candle is a fresh zone; no base, no zone", () => {
    const flat: Row[] = Array.from({ length: 16 }, (): Row => [100, 100.5, 99.5, 100]);
    const base: Row[] = [[100, 100.2, 99.9, 100.1], [100.1, 100.2, 99.9, 100.1], [100.1, 100.2, 99.9, 100.1]];
    const burst: Row = [100.1, 102.1, 100, 102];
    const rows = [...flat, ...base, burst];
    const a = analysisOf(rows);
    const signals = detectSignals(a, "SUPPLY_DEMAND", noFilter(rows));
    expect(signals).toHaveLength(1);
    expect(signals[0]).toMatchObject({ direction: "long", index: 19, entry: 100.2, zone: { top: 100.2, bottom: 99.9, fromIndex: 16 }, expiryBars: 80 });
    expect(signals[0]?.stop).toBeCloseTo(99.9 - 0.1 * (a.atr[18] ?? 0), 10);
    expect(signals[0]?.note).toBe("Fresh demand zone after an explosive move up; entry on the first return");
    const noBase = [...flat, ...flat.slice(0, 3), burst];
    expect(detectSignals(analysisOf(noBase), "SUPPLY_DEMAND", noFilter(noBase))).toEqual([]);
  });

  it("TRENDLINE: a close under the line through two rising lows is a short at the line", () => {
    // Swing lows at bar 3 (10) and bar 10 (12); bar 15 closes at 11.5, under the line's 13.43.
    const lows = [13, 12, 11, 10, 11, 12, 13, 14, 13.5, 13, 12, 13, 14, 15, 15.5];
    const rows: Row[] = [...lows.map((l): Row => [l + 1, l + 2, l, l + 1]), [15, 16, 11, 11.5]];
    const a = analysisOf(rows);
    const line = 10 + (2 / 7) * 12;
    const signals = detectSignals(a, "TRENDLINE", noFilter(rows));
    expect(signals).toHaveLength(1);
    expect(signals[0]).toMatchObject({ direction: "short", index: 15, zone: { fromIndex: 3 }, expiryBars: 20 });
    expect(signals[0]?.entry).toBeCloseTo(line, 10);
    expect(signals[0]?.zone.top).toBe(signals[0]?.zone.bottom);
    // The stop sits above the highest high between the second low and the break (bar 14's 17.5).
    expect(signals[0]?.stop).toBeCloseTo(17.5 + 0.1 * (a.atr[15] ?? 0), 10);
    expect(signals[0]?.note).toBe("Rising support trendline broken; entry on the retest of the line");
  });
});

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
