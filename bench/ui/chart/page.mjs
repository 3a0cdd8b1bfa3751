// The chart benchmark page. "?mode=bare" draws 50,000 bars with the charting library alone;
// "?mode=full" draws the same bars with the chart view's controller, its overlay and 1,000
// drawings. Each load measures first paint, frames while panning and ticks, and leaves the
// figures in window.__benchResult. "?mode=settle" builds the full chart, pans it and compares
// the settled picture with one the overlay paints afresh (for the web-view test).
import { CandlestickSeries, createChart } from "lightweight-charts";
import { normalizeDrawing } from "../../../apps/desktop/ui/src/chart/model/normalizeDrawing.ts";
import { ChartController } from "../../../apps/desktop/ui/src/chart/view/chartController.ts";
import { DrawingsLayer } from "../../../apps/desktop/ui/src/chart/view/drawingsLayer.ts";
import { chartStore } from "../../../apps/desktop/ui/src/chart/store.ts";
import { createTerminalStore } from "../../../apps/desktop/ui/src/terminal/store.ts";

const BARS = 50_000;
const DRAWINGS = 1_000;
const STEP = 900;
const mode = new URLSearchParams(location.search).get("mode") ?? "full";

function makeBars() {
  const bars = [];
  let price = 2000;
  const start = Math.floor(Date.UTC(2025, 0, 1) / 1000);
  for (let i = 0; i < BARS; i++) {
    const open = price;
    price += Math.sin(i * 0.37) * 1.3 + Math.cos(i * 0.011) * 0.9;
    const close = price;
    bars.push({ time: start + i * STEP, open, high: Math.max(open, close) + 0.8, low: Math.min(open, close) - 0.8, close, volume: 100 + (i % 50) });
  }
  return bars;
}

const TOOLS = ["TRENDLINE", "HLINE", "RECTANGLE", "FIBONACCI", "TEXT", "RAY", "CIRCLE", "VLINE", "PARALLEL_CHANNEL", "LONG_POSITION"];

function makeDrawings(bars) {
  const out = [];
  for (let i = 0; i < DRAWINGS; i++) {
    const tool = TOOLS[i % TOOLS.length];
    // Spread over the newest 1,500 bars, so that most of them stand in the first view.
    const a = bars[BARS - 1500 + ((i * 37) % 1400)];
    const b = bars[Math.min(BARS - 1, BARS - 1500 + ((i * 37) % 1400) + 20 + (i % 60))];
    const record = {
      id: `bench_${i}`,
      tool,
      symbol: "XAUUSD",
      createdTimeframe: "M15",
      timeframes: ["M1", "M5", "M15", "M30", "H1", "H4", "D1", "W1", "MN1"],
      locked: false,
      p1: { time: a.time, price: a.close },
      p2: { time: b.time, price: b.close + (i % 2 ? 6 : -6) },
      ...(tool === "PARALLEL_CHANNEL" || tool === "LONG_POSITION" ? { p3: { time: a.time, price: a.close - 5 } } : {}),
      style: tool === "TEXT" ? { label: `Note ${i}` } : {},
    };
    const d = normalizeDrawing(record);
    if (d) out.push(d);
  }
  return out;
}

const frame = () => new Promise((ok) => requestAnimationFrame(ok));

/** Resolves after the browser has rendered the frame in progress (a task runs only after it). */
const rendered = () =>
  new Promise((ok) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => ok();
    channel.port2.postMessage(0);
  });

/**
 * Time from the start of the next frame to the end of its paint, after `act` this frame: to the
 * end of the frame's callbacks (where the library paints), and to the end of its rendering (a
 * canvas may be rasterised only then).
 */
async function paintCost(act) {
  await frame();
  act();
  const ts = await frame();
  const painted = performance.now() - ts;
  await rendered();
  return [painted, performance.now() - ts];
}

/**
 * A pan step's frame, and the step's cost with its rendering and the next frame's (the library
 * paints each step again in the next frame while its price scale settles).
 */
async function stepCost(act) {
  const [painted, first] = await paintCost(act);
  const ts = await frame();
  await rendered();
  return [painted, first, first + performance.now() - ts];
}

/** The pixels of the chart's pane: its candles' canvas and the one above it with the overlay. */
function panePixels(container) {
  const pane = [...container.querySelectorAll("canvas")].filter((el) => el.width > 400 && el.height > 300);
  const parts = pane.map((c) => c.getContext("2d").getImageData(0, 0, c.width, c.height).data);
  const all = new Uint8ClampedArray(parts.reduce((n, p) => n + p.length, 0));
  parts.reduce((at, p) => (all.set(p, at), at + p.length), 0);
  return all;
}

function differing(a, b) {
  let n = 0;
  for (let i = 0; i < a.length; i += 4) if (a[i] !== b[i] || a[i + 1] !== b[i + 1] || a[i + 2] !== b[i + 2] || a[i + 3] !== b[i + 3]) n++;
  return n;
}

/**
 * Pans as a drag does (a step every frame), then in steps that each rest a frame, then with
 * the price scale held (the view only slides), lets the view settle, and compares the pane
 * with the one painted after the overlay lost its pictures.
 */
async function settledAgainstFresh(chart, candles, overlay, container, layers) {
  const ts = chart.timeScale();
  const step = () => ts.scrollToPosition(ts.scrollPosition() - 3, false);
  const settle = async () => {
    for (let i = 0; i < 4; i++) await frame();
  };
  for (let i = 0; i < 20; i++) {
    step();
    await frame();
  }
  const paintsBefore = layers[0].paints;
  for (let i = 0; i < 10; i++) {
    step();
    await frame();
    await frame();
  }
  const restedPaints = layers[0].paints - paintsBefore;
  await settle();
  const before = panePixels(container);
  chart.priceScale("right").applyOptions({ autoScale: false });
  for (let i = 0; i < 10; i++) {
    step();
    await frame();
  }
  await settle();
  const settled = panePixels(container);
  const painted = layers[0].painted;
  const paints = layers[0].paints;
  candles.detachPrimitive(overlay);
  candles.attachPrimitive(overlay);
  overlay.requestUpdate();
  await settle();
  const fresh = panePixels(container);
  return { pixels: settled.length / 4, painted, restedPaints, movedPixels: differing(before, settled), differingPixels: differing(settled, fresh), repaints: layers[0].paints - paints };
}

function stats(list) {
  const sorted = [...list].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { mean: list.reduce((a, b) => a + b, 0) / list.length, p50: at(0.5), p95: at(0.95) };
}

async function run() {
  const bars = makeBars();
  const container = document.getElementById("chart");
  const stage = document.getElementById("stage");
  const result = { mode };
  await frame();
  const t0 = performance.now();
  let chart;
  let tick;
  let overlay = null;
  let candles = null;
  if (mode === "bare") {
    chart = createChart(container, { autoSize: true, localization: { locale: "en-US" }, layout: { attributionLogo: false } });
    const series = chart.addSeries(CandlestickSeries, {});
    series.setData(bars.map((b) => ({ time: b.time, open: b.open, high: b.high, low: b.low, close: b.close })));
    let last = { ...bars[BARS - 1] };
    tick = (bid) => {
      last = { ...last, high: Math.max(last.high, bid), low: Math.min(last.low, bid), close: bid };
      series.update({ time: last.time, open: last.open, high: last.high, low: last.low, close: last.close });
    };
  } else {
    const store = createTerminalStore(chartStore);
    const drawings = makeDrawings(bars);
    result.drawings = drawings.length;
    const look = { showVolume: false, showBidAskLines: true, showCandleTimer: true, backgroundColor: "#0b0f17", textColor: "#94a3b8", gridVisible: true, gridColor: "#161e2e", upColor: "#16a34a", downColor: "#dc2626", wickUpColor: "#16a34a", wickDownColor: "#dc2626" };
    const inputs = {
      activeSymbol: "XAUUSD", timeframe: "M15", stagedOrder: null, positions: [], pendingOrders: [], alerts: [], digits: 2, pointSize: 0.01, tickSize: 0.01, tickValue: 1,
      stepSec: STEP, drawings, selectedDrawingId: null, hoveredDrawingId: null, hideAllDrawings: false,
      showSessionBreaks: false, sessionBreakTimestamps: [], sessionBreakColor: "rgba(148, 163, 184, 0.25)", sessionOpen: true, brokerOffsetSec: 0,
    };
    const layers = [new DrawingsLayer("still"), new DrawingsLayer("live")];
    const controller = new ChartController(container, stage, store, inputs, look, { onDragOutcome() {}, onStagedMove() {}, onNearOldest() {} }, layers);
    controller.load(bars);
    chart = controller.chart;
    overlay = controller.overlay;
    candles = controller.candles;
    const newest = bars[BARS - 1];
    tick = (bid) => store.getState().applyMessage({ type: "TICK", symbol: "XAUUSD", bid, ask: bid + 0.2, spread: 20, ts: newest.time * 1000 + 1000 });
    window.__layers = layers;
  }
  // Painted means drawn at its size: the library sizes its canvases when the browser reports
  // their device-pixel size, which may take more than one frame.
  const sized = () => [...container.querySelectorAll("canvas")].every((c) => c.width !== 300 || c.height !== 150);
  do await new Promise((ok) => setTimeout(ok, 5));
  while (!sized() && performance.now() - t0 < 10_000);
  await frame();
  result.firstPaintMs = performance.now() - t0;
  result.sized = sized();
  if (overlay) result.drawingsPainted = window.__layers.reduce((n, l) => n + l.painted, 0);
  if (mode === "settle") {
    window.__benchResult = { ...result, ...(await settledAgainstFresh(chart, candles, overlay, container, window.__layers)) };
    return;
  }

  // Panning: the view moves by 3 bars a step, each step left to rest for the frame after it,
  // in which the library paints the step again.
  const ts = chart.timeScale();
  const paintsBefore = overlay ? window.__layers[0].paints : 0;
  const pan = [];
  const rendering = [];
  const steps = [];
  for (let i = 0; i < 120; i++) {
    const [painted, first, both] = await stepCost(() => ts.scrollToPosition(ts.scrollPosition() - 3, false));
    pan.push(painted);
    rendering.push(first);
    steps.push(both);
  }
  result.pan = stats(pan);
  result.panRendered = stats(rendering);
  result.panStep = stats(steps);
  if (overlay) result.stillPaintsOnPan = window.__layers[0].paints - paintsBefore;
  // Dragging: a step in every frame, made in the frame's callbacks after the library's paint,
  // as pointer moves come; each frame's paint with its rendering.
  const drag = [];
  await frame();
  ts.scrollToPosition(ts.scrollPosition() - 3, false);
  for (let i = 0; i < 60; i++) {
    const start = await frame();
    ts.scrollToPosition(ts.scrollPosition() - 3, false);
    await rendered();
    drag.push(performance.now() - start);
  }
  result.drag = stats(drag);
  ts.scrollToPosition(0, false);
  await frame();
  await frame();

  // Ticks: one quote per frame inside the newest bar.
  const before = overlay ? window.__layers.map((l) => l.paints) : [];
  const ticks = [];
  const base = bars[BARS - 1].close;
  for (let i = 0; i < 120; i++) ticks.push((await paintCost(() => tick(base + Math.sin(i) * 0.3)))[0]);
  result.tick = stats(ticks);
  if (overlay) {
    result.stillRepaintsOnTicks = window.__layers[0].paints - before[0];
    result.liveRepaintsOnTicks = window.__layers[1].paints - before[1];
    result.liveDrawingsPainted = window.__layers[1].painted;
  }
  if (performance.memory) result.jsHeapMiB = performance.memory.usedJSHeapSize / 2 ** 20;
  window.__benchResult = result;
}

run().catch((e) => {
  window.__benchResult = { error: String(e?.stack ?? e) };
});
