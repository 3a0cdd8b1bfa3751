import { describe, expect, it } from "vitest";
import type { Drawing } from "./drawing";
import {
  channelGeometry,
  logicalToTime,
  regressionFit,
  simplifyStroke,
  timeToLogical,
  timeToX,
  type DrawingGeometry,
  type TimeCoordinates,
} from "./geometry";
import { hitTestDrawings } from "./hitTest";
import { screenGeometryList } from "./screenGeometry";
import { testDrawing } from "./testing";

const STEP = 60;
// Bars at 0, 60, 120, then a gap to 600, 660: a weekend in small.
const bars = [0, 60, 120, 600, 660].map((time, i) => ({ time, close: 100 + i }));

// Ten pixels a bar; the price axis runs downwards from 1000.
const chart: TimeCoordinates = {
  timeToCoordinate: (t) => {
    const i = bars.findIndex((b) => b.time === t);
    return i < 0 ? null : i * 10;
  },
  logicalToCoordinate: (l) => l * 10,
};
const series = { priceToCoordinate: (p: number) => 1000 - p };

describe("time and logical index", () => {
  it.each([
    ["the first bar", 0, 0],
    ["between two bars", 30, 0.5],
    ["across the gap", 360, 2.5],
    ["the last bar", 660, 4],
    ["3 steps after the last bar", 660 + 3 * STEP, 7],
    ["2 steps before the first bar", -120, -2],
  ])("%s", (_, time, logical) => {
    expect(timeToLogical(bars, STEP, time)).toBeCloseTo(logical, 9);
    expect(logicalToTime(bars, STEP, logical)).toBe(time);
  });

  it("maps a time between bars back to the same second", () => {
    for (const t of [1, 59, 121, 599, 433]) expect(logicalToTime(bars, STEP, timeToLogical(bars, STEP, t) as number)).toBe(t);
  });

  it("maps by the step alone with one bar", () => {
    const one = [{ time: 1000, close: 1 }];
    expect(timeToLogical(one, STEP, 880)).toBe(-2);
    expect(timeToLogical(one, STEP, 1090)).toBe(1.5);
    expect(logicalToTime(one, STEP, 3)).toBe(1180);
  });

  it("has no answer without bars or for a non-finite value", () => {
    expect(timeToLogical([], STEP, 5)).toBeNull();
    expect(logicalToTime([], STEP, 5)).toBeNull();
    expect(timeToLogical(bars, STEP, NaN)).toBeNull();
    expect(logicalToTime(bars, STEP, Infinity)).toBeNull();
  });

  it("puts a bar time at the scale's coordinate and others between the bars' coordinates", () => {
    const scale: TimeCoordinates = { timeToCoordinate: () => 7, logicalToCoordinate: (l) => l * 10 };
    expect(timeToX(scale, bars, STEP, 600)).toBe(7);
    expect(timeToX(scale, bars, STEP, 360)).toBe(25);
    expect(timeToX({ timeToCoordinate: () => null, logicalToCoordinate: () => null }, bars, STEP, 360)).toBeNull();
  });
});

describe("regression fit", () => {
  it("fits the closes of the bars within the range, in either order", () => {
    // Closes 101, 102, 103 over bars 1..3: a straight line, no deviation.
    const fit = regressionFit(bars, 600, 50);
    expect(fit).toMatchObject({ startTime: 60, endTime: 600, bars: 3, deviation: 0 });
    expect(fit?.startPrice).toBeCloseTo(101, 9);
    expect(fit?.endPrice).toBeCloseTo(103, 9);
  });

  it("gives the deviation of closes around the line", () => {
    const zigzag = [10, 12, 10, 12].map((close, i) => ({ time: i * 60, close }));
    const fit = regressionFit(zigzag, 0, 180);
    // Hand fit: slope 0.4, intercept 10.4; residuals -0.4, 1.2, -1.2, 0.4.
    expect(fit?.startPrice).toBeCloseTo(10.4, 9);
    expect(fit?.endPrice).toBeCloseTo(11.6, 9);
    expect(fit?.deviation).toBeCloseTo(Math.sqrt((0.16 + 1.44 + 1.44 + 0.16) / 4), 9);
  });

  it("has no fit over a single bar, and such a regression is neither drawn nor hit", () => {
    expect(regressionFit(bars, 600, 630)).toBeNull();
    const d = drawing("REGRESSION", { p1: { time: 600, price: 1 }, p2: { time: 630, price: 1 } });
    expect(channelGeometry(chart, series, d, bars, STEP)).toBeNull();
    expect(screenGeometryList(chart, series, [d], "XAUUSD", "M1", bars, STEP)).toEqual([]);
  });
});

function drawing(tool: string, extra: Partial<Drawing> = {}): Drawing {
  return testDrawing(`d_${tool}`, { tool, timeframes: ["M1"], p1: { time: 0, price: 900 }, p2: { time: 120, price: 880 }, ...extra });
}

describe("screen geometry", () => {
  it("builds the channel's second line through p3's price at p1's time", () => {
    const d = drawing("PARALLEL_CHANNEL", { p2: { time: 120, price: 880 }, p3: { time: 0, price: 850 } });
    const [g] = screenGeometryList(chart, series, [d], "XAUUSD", "M1", bars, STEP);
    expect(g?.edges).toEqual([
      [0, 100, 20, 120],
      [0, 150, 20, 170],
    ]);
    expect(g?.widthHandles).toEqual([
      { x: 0, y: 150 },
      { x: 20, y: 170 },
    ]);
  });

  it("leaves out drawings of other symbols and timeframes, and paths with no mappable point", () => {
    const list = [
      drawing("HLINE", { id: "other", symbol: "EURUSD" }),
      drawing("HLINE", { id: "h4", timeframes: ["H4"] }),
      drawing("HLINE", { id: "shown" }),
    ];
    expect(screenGeometryList(chart, series, list, "XAUUSD", "M1", bars, STEP).map((g) => g.id)).toEqual(["shown"]);
    const none = { timeToCoordinate: () => null, logicalToCoordinate: () => null };
    const pen = drawing("PEN", { points: [{ time: 0, price: 1 }, { time: 60, price: 2 }] });
    expect(screenGeometryList(none, series, [pen], "XAUUSD", "M1", bars, STEP)).toEqual([]);
  });
});

const W = 800;

function geo(tool: string, g: Partial<DrawingGeometry>): DrawingGeometry {
  return { id: tool, tool, x1: 100, y1: 100, ...g };
}

describe("hit test", () => {
  const trend = geo("TRENDLINE", { x2: 300, y2: 100 });
  const rect = geo("RECTANGLE", { x2: 300, y2: 200 });
  const long = geo("LONG_POSITION", { x2: 300, y2: 50, y3: 150 });
  const channel = geo("PARALLEL_CHANNEL", {
    x2: 300,
    y2: 100,
    edges: [
      [100, 100, 300, 100],
      [100, 140, 300, 140],
    ],
    widthHandles: [
      { x: 100, y: 140 },
      { x: 300, y: 140 },
    ],
    lineWidth: 2,
  });
  const path = geo("PATH", {
    points: [
      { x: 100, y: 100 },
      { x: 200, y: 100 },
      { x: 200, y: 200 },
    ],
    lineWidth: 4,
  });

  it.each<[string, DrawingGeometry, number, number, string | null]>([
    ["1-pixel trend line, 7 px away", trend, 200, 107, "body"],
    ["1-pixel trend line, 8 px away", trend, 200, 108, null],
    ["trend line beyond its end", trend, 320, 100, null],
    ["trend line's p1", trend, 104, 104, "p1"],
    ["trend line's p2", trend, 300, 95, "p2"],
    ["extended line beyond the left end", geo("TRENDLINE", { x2: 300, y2: 100, extendLeft: true }), 10, 100, "body"],
    ["ray beyond p2", geo("RAY", { x2: 300, y2: 100 }), 700, 100, "body"],
    ["ray before p1, whatever its flags", geo("RAY", { x2: 300, y2: 100, extendLeft: true }), 50, 100, null],
    ["horizontal line anywhere across the pane", geo("HLINE", {}), 790, 106, "body"],
    ["horizontal line outside the pane", geo("HLINE", {}), 801, 100, null],
    ["horizontal ray 7 px left of its anchor, off its handle", geo("HRAY", {}), 93, 106, "body"],
    ["horizontal ray 8 px left of its anchor, off its handle", geo("HRAY", {}), 92, 106, null],
    ["vertical line", geo("VLINE", {}), 107, 500, "body"],
    ["text box above its anchor", geo("TEXT", { textWidth: 50, textHeight: 20 }), 140, 85, "body"],
    ["text 8 px below its anchor", geo("TEXT", { textWidth: 50, textHeight: 20 }), 140, 108, "body"],
    ["text 9 px below its anchor", geo("TEXT", { textWidth: 50, textHeight: 20 }), 140, 109, null],
    ["unmeasured text is 90 wide", geo("TEXT", {}), 195, 90, "body"],
    ["4-pixel path, 8 px from its line", path, 150, 108, "body"],
    ["4-pixel path, 9 px from its line", path, 150, 109, null],
    ["path vertex", path, 202, 198, "vertex"],
    ["circle's rim", geo("CIRCLE", { x2: 150, y2: 100, lineWidth: 2 }), 100, 156, "body"],
    ["inside an unfilled circle", geo("CIRCLE", { x2: 150, y2: 100, lineWidth: 2 }), 120, 100, null],
    ["inside a filled circle", geo("CIRCLE", { x2: 150, y2: 100, filled: true, lineWidth: 2 }), 120, 100, "body"],
    ["circle's centre", geo("CIRCLE", { x2: 150, y2: 100, lineWidth: 2 }), 103, 103, "body"],
    ["circle's p2", geo("CIRCLE", { x2: 150, y2: 100, lineWidth: 2 }), 150, 105, "p2"],
    ["rectangle corner at p1's x and p2's y", rect, 102, 198, "corner_x1y2"],
    ["rectangle corner at p2's x and p1's y", rect, 298, 102, "corner_x2y1"],
    ["rectangle's left edge middle", rect, 100, 150, "edge_x1"],
    ["rectangle's right edge middle", rect, 300, 150, "edge_x2"],
    ["rectangle's top middle", rect, 200, 100, "edge_y1"],
    ["rectangle's bottom middle", rect, 200, 200, "edge_y2"],
    ["inside a rectangle", rect, 150, 130, "body"],
    ["7 px outside a rectangle", rect, 307, 130, "body"],
    ["Fibonacci box grown by 7", geo("FIBONACCI", { x2: 300, y2: 200 }), 93, 130, "body"],
    ["position entry handle", long, 102, 100, "pos_entry"],
    ["position target line", long, 150, 52, "pos_tp"],
    ["position target handle", long, 200, 45, "pos_tp"],
    ["position stop line", long, 250, 148, "pos_sl"],
    ["position right edge", long, 305, 120, "pos_right"],
    ["position entry line", long, 250, 104, "pos_entry"],
    ["inside the position box", long, 150, 75, "body"],
    ["channel's width handle", channel, 298, 141, "p3"],
    ["channel's second line", channel, 200, 146, "body"],
    ["inside the channel's band", channel, 200, 120, "body"],
    ["left of the channel", channel, 60, 120, null],
  ])("%s", (_, g, x, y, part) => {
    expect(hitTestDrawings(x, y, [g], W)?.part ?? null).toBe(part);
  });

  it("names rectangle handles after p1 and p2, not after the screen", () => {
    // p1 bottom-right, p2 top-left: the screen's bottom-left corner is (p2's x, p1's y).
    const flipped = geo("RECTANGLE", { x1: 300, y1: 200, x2: 100, y2: 100 });
    expect(hitTestDrawings(100, 200, [flipped], W)?.part).toBe("corner_x2y1");
    expect(hitTestDrawings(300, 100, [flipped], W)?.part).toBe("corner_x1y2");
  });

  it("tests the topmost drawing first and gives the path vertex index", () => {
    const below = { ...trend, id: "below" };
    const above = { ...trend, id: "above" };
    expect(hitTestDrawings(200, 100, [below, above], W)?.id).toBe("above");
    expect(hitTestDrawings(200, 99, [path], W)).toEqual({ id: "PATH", part: "vertex", vertexIndex: 1 });
  });
});

describe("stroke simplification", () => {
  it("keeps only the two ends of a straight 1,000-point stroke", () => {
    const straight = Array.from({ length: 1000 }, (_, i) => ({ x: i, y: i / 2 }));
    expect(simplifyStroke(straight, 300)).toEqual([0, 999]);
  });

  it("keeps corners and thins a wavy stroke to the maximum", () => {
    const corner = [
      { x: 0, y: 0 },
      { x: 50, y: 0.2 },
      { x: 100, y: 0 },
      { x: 100, y: 100 },
    ];
    expect(simplifyStroke(corner, 300)).toEqual([0, 2, 3]);
    const wave = Array.from({ length: 2000 }, (_, i) => ({ x: i, y: 40 * Math.sin(i / 7) }));
    const kept = simplifyStroke(wave, 300);
    expect(kept.length).toBeLessThanOrEqual(300);
    expect(kept.length).toBeGreaterThan(100);
    expect(kept[0]).toBe(0);
    expect(kept[kept.length - 1]).toBe(1999);
  });

  it("keeps strokes of two points or fewer whole", () => {
    expect(simplifyStroke([{ x: 1, y: 1 }], 300)).toEqual([0]);
    expect(simplifyStroke([], 300)).toEqual([]);
  });
});
