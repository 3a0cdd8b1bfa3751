import { beforeEach, describe, expect, it } from "vitest";
import { defaultDrawingStyle } from "../tools/registry";
import { DRAWINGS_KEY, LEGACY_DRAWINGS_KEY, loadDrawings } from "./drawingStorage";
import { MAX_PATH_POINTS } from "../tools/path";
import { MAX_PEN_POINTS } from "../tools/pen";
import { MAX_FIB_LEVELS, MAX_LABEL_LENGTH, normalizeDrawing } from "./normalizeDrawing";

function record(extra: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    id: "d1",
    tool: "TRENDLINE",
    symbol: "XAUUSD",
    createdTimeframe: "H1",
    timeframes: ["H1"],
    p1: { time: 1000, price: 2000 },
    p2: { time: 2000, price: 2010 },
    ...extra,
  };
}

const pts = (n: number) => Array.from({ length: n }, (_, i) => ({ time: i * 60, price: 100 + i }));

describe("records that give no drawing", () => {
  it.each<[string, unknown]>([
    ["not an object", "draw"],
    ["an array", [record()]],
    ["null", null],
    ["no id", record({ id: "" })],
    ["a numeric id", record({ id: 7 })],
    ["no tool", record({ tool: undefined })],
    ["no symbol", record({ symbol: "" })],
    ["no timeframe", record({ createdTimeframe: null })],
    ["no p1", record({ p1: undefined })],
    ["p1 without a price", record({ p1: { time: 1 } })],
    ["p1 with a text time", record({ p1: { time: "1", price: 2 } })],
    ["p1 at an infinite price", record({ p1: { time: 1, price: Infinity } })],
    ["p1 at a time of NaN", record({ p1: { time: NaN, price: 1 } })],
    ["a pen with one valid point", record({ tool: "PEN", points: [{ time: 1, price: 1 }, { time: "x", price: 2 }, null] })],
    ["a path whose points are not a list", record({ tool: "PATH", points: { 0: { time: 1, price: 1 } } })],
  ])("%s", (_, value) => {
    expect(normalizeDrawing(value)).toBeNull();
  });
});

describe("anchors and points", () => {
  it("drops a bad later anchor and keeps the record", () => {
    const d = normalizeDrawing(record({ p2: { time: 5, price: null }, p3: { time: 7, price: 8, extra: 1 } }));
    expect(d).not.toBeNull();
    expect(d?.p2).toBeUndefined();
    expect(d?.p3).toEqual({ time: 7, price: 8 });
  });

  it("keeps a freehand stroke's valid points, starts it at the first, and bounds its length", () => {
    const d = normalizeDrawing(record({ tool: "PATH", p1: { time: 0, price: 0 }, points: [{ time: 5, price: NaN }, ...pts(3)] }));
    expect(d?.points).toEqual(pts(3));
    expect(d?.p1).toEqual({ time: 0, price: 100 });
    expect(normalizeDrawing(record({ tool: "PATH", points: pts(500) }))?.points).toHaveLength(MAX_PATH_POINTS);
    expect(normalizeDrawing(record({ tool: "PEN", points: pts(5000) }))?.points).toHaveLength(MAX_PEN_POINTS);
  });

  it("drops points from a tool that has none", () => {
    expect(normalizeDrawing(record({ points: pts(3) }))).not.toHaveProperty("points");
  });
});

describe("style", () => {
  it("replaces values of the wrong type or outside their choices with the tool's defaults", () => {
    const style = normalizeDrawing(
      record({
        style: {
          color: "red",
          lineOpacity: 4,
          fillOpacity: -1,
          lineWidth: 5,
          lineStyle: "wavy",
          leftEnd: "arrow",
          stats: 3,
          extendLeft: "yes",
          showMidpoint: true,
          label: 42,
          fontSize: 500,
          positionLots: -2,
          textHAlign: "justify",
          profitColor: "#00ff0",
        },
      }),
    )?.style;
    const defaults = defaultDrawingStyle("TRENDLINE");
    expect(style).toMatchObject({
      color: defaults.color,
      lineOpacity: 1,
      fillOpacity: 0,
      lineWidth: 2,
      lineStyle: "solid",
      leftEnd: "arrow",
      stats: "hidden",
      extendLeft: false,
      showMidpoint: true,
      label: "",
      fontSize: 72,
      positionLots: 0,
      textHAlign: "center",
      profitColor: "#16a34a",
    });
  });

  it("turns a list of numbers into enabled levels coloured by value, and bounds the list", () => {
    const levels = normalizeDrawing(record({ tool: "FIBONACCI", style: { fibLevels: [0, 0.5, 1] } }))?.style.fibLevels;
    expect(levels).toEqual([
      { value: 0, enabled: true, color: "#94a3b8" },
      { value: 0.5, enabled: true, color: "#22c55e" },
      { value: 1, enabled: true, color: "#94a3b8" },
    ]);
    const mixed = normalizeDrawing(
      record({ tool: "FIBONACCI", style: { fibLevels: [{ value: 3.5, enabled: false, color: "pink" }, { value: "1" }, null, 0.618] } }),
    )?.style.fibLevels;
    expect(mixed).toEqual([
      { value: 3.5, enabled: false, color: "#a855f7" },
      { value: 0.618, enabled: true, color: "#14b8a6" },
    ]);
    const many = normalizeDrawing(record({ tool: "FIBONACCI", style: { fibLevels: Array.from({ length: 500 }, (_, i) => i) } }));
    expect(many?.style.fibLevels).toHaveLength(MAX_FIB_LEVELS);
    expect(normalizeDrawing(record({ style: { fibLevels: "0,1" } }))?.style.fibLevels).toHaveLength(12);
  });

  it("bounds the label's length", () => {
    expect(normalizeDrawing(record({ style: { label: "x".repeat(100_000) } }))?.style.label).toHaveLength(MAX_LABEL_LENGTH);
  });

  it("gives fill and text the line colour, except for a text drawing", () => {
    expect(normalizeDrawing(record({ tool: "RECTANGLE", style: { color: "#ef4444" } }))?.style).toMatchObject({
      fillColor: "#ef4444",
      textColor: "#ef4444",
    });
    expect(normalizeDrawing(record({ tool: "TEXT", style: { color: "#ef4444" } }))?.style).toMatchObject({
      fillColor: "#0f172a",
      textColor: "#38bdf8",
    });
  });

  it("reads the older price-tag key and keeps keys it does not know", () => {
    const style = normalizeDrawing(record({ tool: "HLINE", style: { showPriceTag: false, glow: 3 } }))?.style;
    expect(style?.showPriceLabels).toBe(false);
    expect(style).not.toHaveProperty("showPriceTag");
    expect(style).toHaveProperty("glow", 3);
    expect(normalizeDrawing(record({ tool: "HLINE", style: { showPriceTag: false, showPriceLabels: true } }))?.style.showPriceLabels).toBe(true);
  });

  it("lets a tool it does not know pass with the generic style", () => {
    expect(normalizeDrawing(record({ tool: "ANDREWS_PITCHFORK" }))?.style).toEqual(defaultDrawingStyle("ANDREWS_PITCHFORK"));
  });
});

describe("flags and extra keys", () => {
  it("keeps the shared flag only when exactly true, and the offset only with it", () => {
    expect(normalizeDrawing(record({ shared: 1, sharedOffsetSec: 7200 }))).not.toHaveProperty("sharedOffsetSec");
    expect(normalizeDrawing(record({ shared: 1 }))).not.toHaveProperty("shared");
    expect(normalizeDrawing(record({ shared: true, sharedOffsetSec: 7200 }))).toMatchObject({ shared: true, sharedOffsetSec: 7200 });
    expect(normalizeDrawing(record({ shared: true, sharedOffsetSec: "7200" }))).not.toHaveProperty("sharedOffsetSec");
  });

  it("makes the lock a boolean, drops the old visibility key and passes other keys through", () => {
    const d = normalizeDrawing(record({ locked: "yes", visibility: "ALL", mentorId: "m1", mentorHandle: "@m" }));
    expect(d).toMatchObject({ locked: false, mentorId: "m1", mentorHandle: "@m" });
    expect(d).not.toHaveProperty("visibility");
    expect(normalizeDrawing(record({ locked: true }))?.locked).toBe(true);
  });

  it("keeps only known timeframes, in the stored order", () => {
    expect(normalizeDrawing(record({ timeframes: ["H1", "X5", "M15", "H1", 3] }))?.timeframes).toEqual(["H1", "M15"]);
    expect(normalizeDrawing(record({ timeframes: undefined }))?.timeframes).toHaveLength(9);
  });
});

describe("loading the stored list", () => {
  beforeEach(() => localStorage.clear());

  const legacy = (extra: Record<string, unknown>) => record({ id: `l${Object.keys(extra).join("")}`, ...extra });

  it("migrates the first version once: all of M1 to D1 becomes every timeframe", () => {
    const first = [
      legacy({ timeframes: ["M1", "M5", "M15", "M30", "H1", "H4", "D1"] }),
      { ...legacy({ timeframes: ["M15", "H1"] }), id: "two" },
      { ...record({ timeframes: undefined, visibility: "CURRENT_AND_LOWER", createdTimeframe: "H1" }), id: "lower" },
      { id: "broken" },
    ];
    localStorage.setItem(LEGACY_DRAWINGS_KEY, JSON.stringify(first));
    const list = loadDrawings();
    expect(list.map((d) => d.timeframes)).toEqual([
      ["M1", "M5", "M15", "M30", "H1", "H4", "D1", "W1", "MN1"],
      ["M15", "H1"],
      ["M1", "M5", "M15", "M30", "H1"],
    ]);
    expect(JSON.parse(localStorage.getItem(DRAWINGS_KEY) ?? "null")).toEqual(list);
    expect(localStorage.getItem(LEGACY_DRAWINGS_KEY)).toBe(JSON.stringify(first));
  });

  it("reads the first version no more once the second exists, even empty", () => {
    localStorage.setItem(LEGACY_DRAWINGS_KEY, JSON.stringify([record()]));
    localStorage.setItem(DRAWINGS_KEY, "[]");
    expect(loadDrawings()).toEqual([]);
  });

  it("widens a full M1 to D1 list only for first-version records", () => {
    localStorage.setItem(DRAWINGS_KEY, JSON.stringify([record({ timeframes: ["M1", "M5", "M15", "M30", "H1", "H4", "D1"] })]));
    expect(loadDrawings()[0]?.timeframes).toHaveLength(7);
  });

  it.each(["not json", '{"id":"d1"}', "null"])("reads %s as an empty list", (text) => {
    localStorage.setItem(DRAWINGS_KEY, text);
    expect(loadDrawings()).toEqual([]);
  });

  it("drops rejected records one by one, and a repeated id", () => {
    localStorage.setItem(DRAWINGS_KEY, JSON.stringify([record(), 5, record({ p1: null }), record({ symbol: "EURUSD" }), record({ id: "d2" })]));
    expect(loadDrawings().map((d) => `${d.id}:${d.symbol}`)).toEqual(["d1:XAUUSD", "d2:XAUUSD"]);
  });
});
