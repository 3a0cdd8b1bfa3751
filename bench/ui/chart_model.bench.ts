// The chart model's costs on a big chart: a hit test over 1,000 drawings (screen geometry
// rebuilt, then every drawing tested, the pointer missing them all, as on most pointer
// moves), and each indicator recomputed over 50,000 bars. Each figure is printed beside a
// plain loop over the same data in the same run, and the ratio.

import { afterAll, bench, describe } from "vitest";
import type { Drawing } from "../../apps/desktop/ui/src/chart/model/drawing";
import type { TimeCoordinates } from "../../apps/desktop/ui/src/chart/model/geometry";
import { screenGeometryList } from "../../apps/desktop/ui/src/chart/model/screenGeometry";
import { defaultDrawingStyle } from "../../apps/desktop/ui/src/chart/tools/registry";
import { hitTestDrawings } from "../../apps/desktop/ui/src/chart/model/hitTest";
import { defaultSessions, type PriceBar } from "../../apps/desktop/ui/src/chart/model/indicators/catalog";
import { emaCalculation } from "../../apps/desktop/ui/src/chart/model/indicators/ema";
import { rsiCalculation } from "../../apps/desktop/ui/src/chart/model/indicators/rsi";
import { IncrementalSeries } from "../../apps/desktop/ui/src/chart/model/indicators/series";
import { SessionBoxes } from "../../apps/desktop/ui/src/chart/model/indicators/sessions";
import { mean, timed } from "./timing";

const BARS = 50_000;
const DRAWINGS = 1_000;
const STEP = 60;
const T0 = Date.UTC(2026, 0, 5) / 1000;

const bars: PriceBar[] = [];
{
  let price = 2600;
  for (let i = 0; i < BARS; i++) {
    // A weekend gap every 7,200 bars keeps the time mapping honest.
    const time = T0 + i * STEP + Math.floor(i / 7200) * 2 * 86_400;
    const open = price;
    price += Math.sin(i / 37) * 0.8 + Math.cos(i / 11) * 0.3;
    bars.push({ time, open, high: Math.max(open, price) + 0.4, low: Math.min(open, price) - 0.4, close: price });
  }
}

// The visible window: the last 200 bars over a 1,400-pixel pane, prices over 900 pixels.
const last = BARS - 1;
const chart: TimeCoordinates = {
  timeToCoordinate: () => null,
  logicalToCoordinate: (l) => 1400 - (last - l) * 7,
};
const series = { priceToCoordinate: (p: number) => 450 - (p - 2600) * 10 };

const TOOLS = ["TRENDLINE", "RAY", "EXTENDED_LINE", "HLINE", "HRAY", "VLINE", "RECTANGLE", "FIBONACCI", "CIRCLE", "LONG_POSITION", "PARALLEL_CHANNEL", "REGRESSION", "TEXT", "PATH", "PEN"];
const drawings: Drawing[] = Array.from({ length: DRAWINGS }, (_, i) => {
  const tool = TOOLS[i % TOOLS.length] as string;
  const a = bars[last - 10 - (i % 180)] as PriceBar;
  const b = bars[last - (i % 180) + 5 > last ? last : last - (i % 180) + 5] as PriceBar;
  const d: Drawing = {
    id: `d${i}`,
    tool,
    symbol: "XAUUSD",
    createdTimeframe: "M1",
    timeframes: ["M1"],
    locked: false,
    p1: { time: a.time, price: a.close + 3 },
    p2: { time: b.time + 30, price: b.close + 5 },
    p3: { time: a.time, price: a.close - 2 },
    style: defaultDrawingStyle(tool),
  };
  if (tool === "PATH" || tool === "PEN") {
    d.points = Array.from({ length: tool === "PEN" ? 60 : 8 }, (_, k) => ({ time: a.time + k * 30, price: a.close + Math.sin(k) * 2 }));
  }
  return d;
});
// Far from every drawing: every one of them is tested.
const POINTER = { x: 5, y: 5 };

let sink = 0;

describe("hit test, 1,000 drawings", () => {
  bench(
    "geometry and hit test",
    timed("hit", () => {
      const list = screenGeometryList(chart, series, drawings, "XAUUSD", "M1", bars, STEP);
      if (hitTestDrawings(POINTER.x, POINTER.y, list, 1400) !== null) sink++;
    }),
    { time: 1500, warmupTime: 300 },
  );
  // Baseline: one point-to-segment distance per drawing from the anchors already on screen.
  const segments = drawings.map((d) => [d.p1.time % 1400, d.p1.price % 900, (d.p2?.time ?? 0) % 1400, (d.p2?.price ?? 0) % 900]);
  bench(
    "plain loop: one distance per drawing",
    timed("hit-base", () => {
      let best = Infinity;
      for (const [x1 = 0, y1 = 0, x2 = 0, y2 = 0] of segments) {
        const dx = x2 - x1;
        const dy = y2 - y1;
        const t = Math.max(0, Math.min(1, ((POINTER.x - x1) * dx + (POINTER.y - y1) * dy) / (dx * dx + dy * dy || 1)));
        best = Math.min(best, Math.hypot(POINTER.x - (x1 + t * dx), POINTER.y - (y1 + t * dy)));
      }
      sink += best;
    }),
    { time: 1500, warmupTime: 300 },
  );
});

describe("indicators, 50,000 bars", () => {
  bench("EMA 21 recompute", timed("ema", () => new IncrementalSeries(emaCalculation(21), "close").reset(bars)), { time: 1500, warmupTime: 300 });
  bench("RSI 14 recompute", timed("rsi", () => new IncrementalSeries(rsiCalculation(14), "close").reset(bars)), { time: 1500, warmupTime: 300 });
  bench("sessions recompute", timed("sessions", () => new SessionBoxes(defaultSessions(), 7200).reset(bars)), { time: 1500, warmupTime: 300 });
  const live = new IncrementalSeries(rsiCalculation(14), "close");
  live.reset(bars);
  const newest = bars[last] as PriceBar;
  bench(
    "RSI 14, one tick of the newest bar",
    timed("tick", () => {
      for (let k = 0; k < 1000; k++) live.live({ ...newest, close: newest.close + k * 0.01 });
    }),
    { time: 1000, warmupTime: 200 },
  );
  // Baseline: an exponential average over the closes in a bare loop into a plain array.
  bench(
    "plain loop: exponential average into an array",
    timed("ind-base", () => {
      const out = new Array<number>(bars.length);
      let ema = (bars[0] as PriceBar).close;
      for (let i = 0; i < bars.length; i++) {
        ema = 0.1 * (bars[i] as PriceBar).close + 0.9 * ema;
        out[i] = ema;
      }
      sink += out[last] ?? 0;
    }),
    { time: 1500, warmupTime: 300 },
  );
});

afterAll(() => {
  const ms = (x: number) => `${x < 0.1 ? x.toFixed(4) : x.toFixed(2)} ms`;
  const hit = mean("hit");
  const hitBase = mean("hit-base");
  console.log(`chart hit test, ${DRAWINGS} drawings (geometry + test): ${ms(hit)} per pointer move (target 1 ms); plain distance loop ${ms(hitBase)}, ratio ${(hit / hitBase).toFixed(1)}x`);
  const base = mean("ind-base");
  for (const [name, label] of [
    ["ema", "EMA 21"],
    ["rsi", "RSI 14"],
    ["sessions", "Sessions (3 zones)"],
  ] as const) {
    const t = mean(name);
    console.log(`chart indicator ${label} over ${BARS} bars: ${ms(t)} per recompute; plain average loop ${ms(base)}, ratio ${(t / base).toFixed(1)}x`);
  }
  console.log(`chart indicator RSI 14 tick of the newest bar: ${((mean("tick") / 1000) * 1000).toFixed(2)} µs per tick, ${ms(base)} for a full plain pass`);
  if (sink === -1) console.log(sink);
});
