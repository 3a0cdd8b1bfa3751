import { describe, expect, it } from "vitest";
import type { Drawing } from "../model/drawing";
import { testDrawing } from "../model/testing";
import { DrawingsLayer } from "./drawingsLayer";
import type { OverlayFrame, OverlayScene } from "./overlay";

// 1,000 bars a minute apart, 10 pixels each; the view shows bars 500 to 600 on 1,000 pixels.
const STEP = 60;
const bars = Array.from({ length: 1000 }, (_, i) => ({ time: i * STEP, open: 2000, high: 2001, low: 1999, close: 2000, volume: 1 }));
const x = (logical: number) => (logical - 500) * 10;
const timeScale = {
  timeToCoordinate: (t: number) => (t % STEP === 0 && t >= 0 && t < 1000 * STEP ? x(t / STEP) : null),
  logicalToCoordinate: x,
  coordinateToLogical: (px: number) => 500 + px / 10,
};
const scene = {
  chart: { timeScale: () => timeScale },
  series: { priceToCoordinate: (p: number) => 2100 - p },
  width: 1000,
  height: 400,
  toY: (p: number) => 2100 - p,
} as unknown as OverlayScene;
// A context that takes every call and measures every text 10 pixels wide.
const props = new Map<string | symbol, unknown>();
const ignore = () => undefined;
const measure = () => ({ width: 10 });
const ctx = new Proxy(
  {},
  {
    get: (_target, name) => (props.has(name) ? props.get(name) : name === "measureText" ? measure : ignore),
    set: (_target, name, value: unknown) => {
      props.set(name, value);
      return true;
    },
  },
) as unknown as CanvasRenderingContext2D;

function painted(drawings: Drawing[], part: "still" | "mentor" = "still", overrides: Partial<OverlayFrame> = {}): number {
  const layer = new DrawingsLayer(part);
  const frame = {
    drawings: part === "mentor" ? [] : drawings,
    mentorDrawings: part === "mentor" ? drawings : [],
    bars,
    stepSec: STEP,
    activeSymbol: "XAUUSD",
    timeframe: "M15",
    hideAllDrawings: false,
    selectedDrawingId: null,
    hoveredDrawingId: null,
    digits: 2,
    pointSize: 0.01,
    lastPrice: 2000,
    showSharedMarks: false,
    ...overrides,
  } as unknown as OverlayFrame;
  layer.paint(ctx, frame, scene);
  return layer.painted;
}

/** A drawing between two bars' times (minutes as bar indices). */
const at = (id: string, from: number, to: number, overrides: Partial<Drawing> = {}) =>
  testDrawing(id, { p1: { time: from * STEP, price: 2000 }, p2: { time: to * STEP, price: 2010 }, ...overrides });

describe("the drawings layer's culling", () => {
  it.each([
    ["in view", at("a", 550, 560), 1],
    ["ending 50 pixels left of the view (inside the margin)", at("a", 480, 495), 1],
    ["starting 50 pixels right of the view", at("a", 605, 620), 1],
    ["wholly far left of the view", at("a", 100, 200), 0],
    ["wholly far right of the view", at("a", 800, 900), 0],
    ["across the whole view", at("a", 100, 900), 1],
    ["far left but extended to the right", at("a", 100, 200, { style: { ...testDrawing("s").style, extendRight: true } }), 1],
    ["a ray far left", at("a", 100, 200, { tool: "RAY" }), 1],
    ["a horizontal line far left", at("a", 100, 200, { tool: "HLINE" }), 1],
    ["a rectangle far left", at("a", 100, 200, { tool: "RECTANGLE" }), 0],
  ])("a trend line %s", (_what, drawing, expected) => {
    expect(painted([drawing])).toBe(expected);
  });

  it("paints each drawing once, in order, when some have no geometry", () => {
    const list = [at("a", 550, 560), testDrawing("b", { symbol: "EURUSD" }), at("c", 100, 200), at("d", 570, 580)];
    expect(painted(list)).toBe(2);
  });
});

describe("the shared badge", () => {
  it("marks a shared drawing, and only while the trader can share", () => {
    // The badge is the one thing here drawn in its violet.
    const fills: unknown[] = [];
    props.set("fill", () => fills.push(props.get("fillStyle")));
    try {
      const list = [at("a", 550, 560, { shared: true }), at("b", 570, 580)];
      painted(list, "still", { showSharedMarks: true });
      expect(fills.filter((c) => c === "#8b5cf6")).toHaveLength(1);
      fills.length = 0;
      painted(list, "still", { showSharedMarks: false });
      expect(fills.filter((c) => c === "#8b5cf6")).toHaveLength(0);
    } finally {
      props.delete("fill");
    }
  });
});

describe("the mentor drawings' part", () => {
  const mentor = (id: string, price: number, overrides: Partial<Drawing> = {}) =>
    at(id, 550, 560, { p1: { time: 550 * STEP, price }, p2: { time: 560 * STEP, price: price + 5 }, mentorId: "m1", mentorHandle: "TrendDesk", ...overrides });

  it.each([
    ["in view", mentor("a", 2000), 1],
    ["300 pixels above the pane", mentor("a", 2400), 0],
    ["300 pixels below the pane", mentor("a", 1400), 0],
    ["above the pane but extended", mentor("a", 2400, { style: { ...testDrawing("s").style, extendRight: true } }), 1],
    ["a vertical line with its anchor far above", mentor("a", 2400, { tool: "VLINE" }), 1],
    ["a text 200 pixels above the pane", mentor("a", 2300, { tool: "TEXT" }), 1],
    ["a text anchored 300 pixels left of the pane", mentor("a", 2000, { tool: "TEXT", p1: { time: 470 * STEP, price: 2000 } }), 1],
    ["a text anchored 500 pixels left of the pane", mentor("a", 2000, { tool: "TEXT", p1: { time: 450 * STEP, price: 2000 } }), 0],
  ])("a mentor's trend line %s", (_what, drawing, expected) => {
    expect(painted([drawing], "mentor")).toBe(expected);
  });

  it("badges each drawing with its mentor's handle while at most 40 are painted", () => {
    const badges: string[] = [];
    props.set("fillText", (text: string) => badges.push(text));
    try {
      expect(painted(Array.from({ length: 40 }, (_, i) => mentor(`a${i}`, 2000)), "mentor")).toBe(40);
      expect([badges.length, badges[0]]).toEqual([40, "@TrendDesk"]);
      badges.length = 0;
      expect(painted(Array.from({ length: 41 }, (_, i) => mentor(`a${i}`, 2000)), "mentor")).toBe(41);
      expect(badges).toEqual([]);
    } finally {
      props.delete("fillText");
    }
  });
});
