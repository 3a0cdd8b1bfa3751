import { beforeEach, describe, expect, it } from "vitest";
import { defaultIndicatorConfig, sourceValue, type IndicatorConfig, type PriceBar, type SessionDefinition } from "./catalog";
import { emaCalculation } from "./ema";
import { INDICATORS_KEY } from "./catalog";
import { loadIndicators, normalizeIndicator } from "./normalize";
import { rsiCalculation } from "./rsi";
import { IncrementalSeries, type Calculation } from "./series";
import { SessionBoxes } from "./sessions";

function bar(time: number, close: number, extra: Partial<PriceBar> = {}): PriceBar {
  return { time, open: close, high: close, low: close, close, ...extra };
}

function values<S>(calc: Calculation<S>, closes: number[]): (number | null)[] {
  const series = new IncrementalSeries(calc, "close");
  series.reset(closes.map((c, i) => bar(i * 60, c)));
  return closes.map((_, i) => series.valueAt(i));
}

describe("EMA", () => {
  it.each<[string, number, number[], (number | null)[]]>([
    ["seeded by the simple average", 3, [1, 2, 3, 4, 10], [null, null, 2, 3, 6.5]],
    ["a non-finite close keeps the previous value", 3, [1, 2, 3, NaN, 4], [null, null, 2, 2, 3]],
    ["a non-finite close while seeding counts for nothing", 2, [NaN, 2, 4, 1], [null, null, 3, 5 / 3]],
    ["length 1 follows the price", 1, [5, 7, 6], [5, 7, 6]],
    ["a fractional length is floored", 2.7, [2, 4, 7], [null, 3, 17 / 3]],
    ["a length below 1 counts as 1", 0, [5, 7], [5, 7]],
  ])("%s", (_, length, closes, expected) => {
    const got = values(emaCalculation(length), closes);
    expected.forEach((v, i) => (v === null ? expect(got[i]).toBeNull() : expect(got[i]).toBeCloseTo(v, 12)));
  });
});

describe("RSI", () => {
  it.each<[string, number, number[], (number | null)[]]>([
    ["no losses gives 100", 2, [1, 2, 3], [null, null, 100]],
    ["constant closes give 100", 2, [5, 5, 5, 5], [null, null, 100, 100]],
    ["no gains gives 0", 2, [3, 2, 1], [null, null, 0]],
    // Changes +2, -1, +2: seeds 1 and 0.5 (RS 2), then Wilder's 1.5 and 0.25 (RS 6).
    ["Wilder's smoothing after the seed", 2, [1, 3, 2, 4], [null, null, 200 / 3, 600 / 7]],
  ])("%s", (_, length, closes, expected) => {
    const got = values(rsiCalculation(length), closes);
    expected.forEach((v, i) => (v === null ? expect(got[i]).toBeNull() : expect(got[i]).toBeCloseTo(v, 12)));
  });
});

describe("price sources", () => {
  const b = { time: 0, open: 1, high: 4, low: 2, close: 3 };
  it.each([
    ["close", 3],
    ["open", 1],
    ["high", 4],
    ["low", 2],
    ["hl2", 3],
    ["hlc3", 3],
    ["ohlc4", 2.5],
    ["volume", 3],
  ])("%s", (source, value) => expect(sourceValue(b, source)).toBe(value));
});

// A fixed-seed generator, so a failure replays exactly.
function mulberry32(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

describe("incremental update", () => {
  it("equals a full recomputation after every tick of the newest bar", () => {
    const rand = mulberry32(20261231);
    for (let round = 0; round < 40; round++) {
      const length = 1 + Math.floor(rand() * 30);
      const source = ["close", "hl2", "ohlc4", "high"][Math.floor(rand() * 4)] as string;
      const calcs: Calculation<unknown>[] = [emaCalculation(length), rsiCalculation(length)];
      let price = 100;
      const bars: PriceBar[] = [];
      for (let i = 0; i < 120; i++) {
        price += (rand() - 0.5) * 2;
        const close = rand() < 0.03 ? NaN : price;
        bars.push({ time: i * 60, open: price, high: price + rand(), low: price - rand(), close });
      }
      for (const calc of calcs) {
        const live = new IncrementalSeries(calc, source);
        const start = Math.floor(rand() * 20);
        live.reset(bars.slice(0, start));
        for (let i = start; i < bars.length; i++) {
          const final = bars[i] as PriceBar;
          // A few ticks move the newest bar before its final values arrive.
          for (let k = 0; k < 3; k++) live.live({ ...final, high: final.high + rand(), close: final.close + rand() - 0.5 });
          live.live(final);
          live.live(bars[Math.max(0, i - 1)] as PriceBar); // an older bar is ignored
        }
        const full = new IncrementalSeries(calc, source);
        full.reset(bars);
        expect(live.data()).toEqual(full.data());
      }
    }
  });

  it("gives no value where the bar has none, and appends newer bars", () => {
    const s = new IncrementalSeries(emaCalculation(2), "close");
    s.reset([bar(0, 1)]);
    s.live(bar(60, 3));
    expect(s.data()).toEqual([{ time: 0 }, { time: 60, value: 2 }]);
    expect(s.lastPoint()).toEqual({ time: 60, value: 2 });
  });
});

const HOUR = 3600;
const JULY_1 = Date.UTC(2025, 6, 1) / 1000;
const JAN_15 = Date.UTC(2025, 0, 15) / 1000;

function hourly(from: number, count: number, brokerOffset = 0): PriceBar[] {
  return Array.from({ length: count }, (_, i) => bar(from + i * HOUR + brokerOffset, 100 + i, { high: 101 + i, low: 99 + i }));
}

function session(start: string, end: string, timezone: string): SessionDefinition {
  return { id: "s", name: "S", enabled: true, start, end, timezone, color: "#38bdf8" };
}

describe("session boxes", () => {
  it("boxes a London session in July by its summer clock", () => {
    const boxes = new SessionBoxes([session("08:00", "17:00", "Europe/London")], 0);
    boxes.reset(hourly(JULY_1, 24));
    expect(boxes.shownBoxes(10)).toEqual([
      { sessionId: "s", day: JULY_1 / 86400, startIndex: 7, endIndex: 15, high: 116, low: 106 },
    ]);
  });

  it("boxes a London session in January by its winter clock, through the broker's offset", () => {
    const boxes = new SessionBoxes([session("08:00", "17:00", "Europe/London")], 2 * HOUR);
    boxes.reset(hourly(JAN_15, 24, 2 * HOUR));
    expect(boxes.shownBoxes(10).map((b) => [b.startIndex, b.endIndex])).toEqual([[8, 16]]);
  });

  it("puts the early hours of a session over midnight into the previous day's box", () => {
    const boxes = new SessionBoxes([session("22:00", "02:00", "UTC")], 0);
    const day = JAN_15 / 86400;
    boxes.reset(hourly(JAN_15 + 20 * HOUR, 8)); // 20:00 to 03:00
    expect(boxes.shownBoxes(10).map((b) => [b.day, b.startIndex, b.endIndex])).toEqual([[day, 2, 5]]);
  });

  it("takes a whole day for a session that starts where it ends", () => {
    const boxes = new SessionBoxes([session("00:00", "00:00", "UTC")], 0);
    boxes.reset(hourly(JAN_15, 48));
    expect(boxes.shownBoxes(10).map((b) => [b.startIndex, b.endIndex])).toEqual([
      [0, 23],
      [24, 47],
    ]);
    expect(boxes.shownBoxes(1).map((b) => b.startIndex)).toEqual([24]);
  });

  it("widens the newest box with a tick and opens a new one with a newer bar", () => {
    const boxes = new SessionBoxes([session("00:00", "00:00", "UTC")], 0);
    boxes.reset(hourly(JAN_15, 2));
    boxes.live(bar(JAN_15 + HOUR, 100, { high: 200, low: 50 }));
    boxes.live(bar(JAN_15, 0, { high: 999, low: -999 })); // older: ignored
    expect(boxes.shownBoxes(5)[0]).toMatchObject({ endIndex: 1, high: 200, low: 50 });
    boxes.live(bar(JAN_15 + 24 * HOUR, 7));
    expect(boxes.shownBoxes(5).map((b) => [b.startIndex, b.endIndex])).toEqual([
      [0, 1],
      [2, 2],
    ]);
  });

  it("skips disabled sessions", () => {
    const boxes = new SessionBoxes([{ ...session("00:00", "00:00", "UTC"), enabled: false }], 0);
    boxes.reset(hourly(JAN_15, 5));
    expect(boxes.shownBoxes(5)).toEqual([]);
  });
});

describe("indicator configurations", () => {
  beforeEach(() => localStorage.clear());

  it("gives the nth EMA the nth length and colour", () => {
    const list: IndicatorConfig[] = [];
    for (let i = 0; i < 6; i++) list.push(defaultIndicatorConfig("EMA", `e${i}`, list));
    expect(list.map((c) => (c.type === "EMA" ? [c.length, c.color] : null))).toEqual([
      [9, "#f59e0b"],
      [21, "#38bdf8"],
      [50, "#a78bfa"],
      [100, "#f472b6"],
      [200, "#34d399"],
      [9, "#f59e0b"],
    ]);
  });

  it("orders RSI levels and clamps, rounds or replaces every bad value", () => {
    expect(
      normalizeIndicator({ id: "r", type: "RSI", upperLevel: 20, lowerLevel: 80, length: 800.4, lineWidth: 2.6, bandOpacity: 3, color: "red", source: "x" }),
    ).toMatchObject({ upperLevel: 80, lowerLevel: 20, length: 500, lineWidth: 3, bandOpacity: 1, color: "#a78bfa", source: "close" });
    expect(normalizeIndicator({ id: "e", type: "EMA", length: "21", lineStyle: "wavy", visible: "no", showPriceLabel: 0 })).toMatchObject({
      length: 9,
      lineStyle: "solid",
      visible: true,
      showPriceLabel: true,
    });
    expect(normalizeIndicator({ id: "s", type: "SESSIONS", daysBack: -3, fillOpacity: Infinity })).toMatchObject({ daysBack: 1, fillOpacity: 0.08 });
  });

  it.each([null, [], "EMA", { id: "", type: "EMA" }, { id: 3, type: "EMA" }, { id: "x", type: "MACD" }])("refuses %j", (value) => {
    expect(normalizeIndicator(value)).toBeNull();
  });

  it("checks each session against the default at its position", () => {
    const c = normalizeIndicator({
      id: "s",
      type: "SESSIONS",
      sessions: [
        { id: "", name: "A very long session name indeed", start: "24:00", end: "7:00", timezone: "Mars/Olympus", color: "#12345" },
        "not a session",
        { id: "x", start: "21:30", end: "23:59", timezone: "Asia/Kolkata", enabled: false },
        ...Array.from({ length: 6 }, (_, i) => ({ id: `extra${i}` })),
      ],
    });
    expect(c?.type === "SESSIONS" ? c.sessions : null).toEqual([
      { id: "s0", name: "A very long session name", enabled: true, start: "09:00", end: "18:00", timezone: "Asia/Tokyo", color: "#a78bfa" },
      { id: "x", name: "New York", enabled: false, start: "21:30", end: "23:59", timezone: "Asia/Kolkata", color: "#f59e0b" },
      { id: "extra0", name: "Asia", enabled: true, start: "09:00", end: "18:00", timezone: "Asia/Tokyo", color: "#a78bfa" },
      { id: "extra1", name: "Asia", enabled: true, start: "09:00", end: "18:00", timezone: "Asia/Tokyo", color: "#a78bfa" },
      { id: "extra2", name: "Asia", enabled: true, start: "09:00", end: "18:00", timezone: "Asia/Tokyo", color: "#a78bfa" },
    ]);
  });

  it("loads the first five valid entries of a stored list, without repeated ids", () => {
    const stored = [
      { id: "a", type: "EMA" },
      { id: "bad", type: "MACD" },
      { id: "a", type: "RSI" },
      { id: "b", type: "RSI" },
      { id: "c", type: "SESSIONS" },
      { id: "d", type: "EMA" },
      { id: "e", type: "EMA" },
      { id: "f", type: "EMA" },
    ];
    localStorage.setItem(INDICATORS_KEY, JSON.stringify(stored));
    expect(loadIndicators().map((c) => `${c.id}:${c.type}`)).toEqual(["a:EMA", "b:RSI", "c:SESSIONS", "d:EMA", "e:EMA"]);
    localStorage.setItem(INDICATORS_KEY, JSON.stringify({ a: 1 }));
    expect(loadIndicators()).toEqual([]);
    localStorage.setItem(INDICATORS_KEY, "{not json");
    expect(loadIndicators()).toEqual([]);
  });
});
