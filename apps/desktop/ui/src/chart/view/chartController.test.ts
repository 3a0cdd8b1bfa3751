// What the chart hands the charting library as quotes arrive: the big series must not change at
// every beat (the library rebuilds all of a changed series' drawn items).
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import type { OhlcvBar, TickMessage } from "../../terminal/protocol";
import type { TerminalStore } from "../../terminal/store";
import { defaultChartSettings } from "../model/chartSettings";
import { lookOf } from "./chartView/useChartInputs";

type Call = [method: "setData" | "update", data: unknown];

const series: { calls: Call[]; options: Record<string, unknown> }[] = [];

vi.mock("lightweight-charts", async (original) => {
  const real = await original<typeof import("lightweight-charts")>();
  const noop = () => {};
  // The library's defaults show a series' last value; the options given at creation come on top.
  const fakeSeries = (_type: unknown, options: Record<string, unknown> = {}) => {
    const record = { calls: [] as Call[], options: { lastValueVisible: true, priceLineVisible: true, ...options } as Record<string, unknown> };
    series.push(record);
    return {
      setData: (d: unknown) => record.calls.push(["setData", d]),
      update: (d: unknown) => record.calls.push(["update", d]),
      applyOptions: (o: Record<string, unknown>) => Object.assign(record.options, o),
      createPriceLine: () => ({ applyOptions: noop }),
      removePriceLine: noop,
      attachPrimitive: noop,
      detachPrimitive: noop,
      priceScale: () => ({ applyOptions: noop }),
      priceToCoordinate: () => null,
      coordinateToPrice: () => null,
    };
  };
  const timeScale = {
    subscribeVisibleLogicalRangeChange: noop,
    unsubscribeVisibleLogicalRangeChange: noop,
    getVisibleLogicalRange: () => null,
    setVisibleLogicalRange: noop,
    resetTimeScale: noop,
    width: () => 800,
    coordinateToTime: () => null,
  };
  return {
    ...real,
    createChartEx: () => ({
      addSeries: fakeSeries,
      applyOptions: noop,
      timeScale: () => timeScale,
      priceScale: () => ({ applyOptions: noop }),
      paneSize: () => ({ width: 800, height: 500 }),
      remove: noop,
    }),
  };
});

const { ChartController } = await import("./chartController");
type Inputs = ConstructorParameters<typeof ChartController>[3];

const M1 = 60;
const bar = (time: number, close: number): OhlcvBar => ({ time, open: close, high: close, low: close, close, volume: 1 });

function makeChart() {
  let onTick: (t: TickMessage) => void = () => {};
  const store = {
    getState: () => ({
      subscribeTicks: (_symbol: string, listener: (t: TickMessage) => void) => {
        onTick = listener;
        return () => {};
      },
      lastTick: () => undefined,
      activeTool: "CROSSHAIR",
    }),
  } as unknown as TerminalStore;
  const inputs = { activeSymbol: "XAUUSD", timeframe: "M1", digits: 2, sessionOpen: true, brokerOffsetSec: 0, stagedOrder: null } as unknown as Inputs;
  const look = { ...lookOf(defaultChartSettings()), showBidAskLines: false };
  const div = () => document.createElement("div");
  const controller = new ChartController(div(), div(), store, inputs, look, { onDragOutcome() {}, onStagedMove() {}, onNearOldest() {} });
  const [candles, live] = series;
  if (candles === undefined || live === undefined) throw new Error("the chart made no candle series");
  const tick = (bid: number, sec: number) => onTick({ type: "TICK", symbol: "XAUUSD", bid, ask: bid + 0.2, spread: 20, ts: sec * 1000 });
  return { controller, candles, live, tick };
}

const times = (d: unknown) => (d as { time: number }[]).map((c) => c.time);

beforeEach(() => {
  series.length = 0;
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

it("keeps the live bar in a series of its own: the closed bars change only when a bar closes", async () => {
  const { controller, candles, live, tick } = makeChart();
  const t0 = 1_767_225_600;
  controller.load([bar(t0, 10), bar(t0 + M1, 11), bar(t0 + 2 * M1, 12)]);
  // The live bar's time stands in the big series as a point without a candle.
  expect(candles.calls.map(([m, d]) => [m, times(d)])).toEqual([["setData", [t0, t0 + M1, t0 + 2 * M1]]]);
  expect((candles.calls[0]?.[1] as object[])[2]).toEqual({ time: t0 + 2 * M1 });
  expect(live.calls.map(([m, d]) => [m, times(d)])).toEqual([["setData", [t0 + 2 * M1]]]);
  // The last value's label is the live bar's.
  expect([candles.options.lastValueVisible, live.options.lastValueVisible]).toEqual([false, true]);

  candles.calls.length = 0;
  live.calls.length = 0;
  for (let beat = 0; beat < 5; beat++) {
    tick(12.5 + beat, t0 + 2 * M1 + beat);
    await vi.advanceTimersByTimeAsync(200);
  }
  expect(candles.calls).toEqual([]);
  expect(live.calls.map(([m]) => m)).toEqual(["update", "update", "update", "update", "update"]);
  expect(live.calls.at(-1)?.[1]).toMatchObject({ time: t0 + 2 * M1, high: 16.5, close: 16.5 });

  // The next bar opens: the closed one joins the big series once, the live series starts anew.
  live.calls.length = 0;
  tick(20, t0 + 3 * M1 + 1);
  await vi.advanceTimersByTimeAsync(200);
  tick(21, t0 + 3 * M1 + 2);
  await vi.advanceTimersByTimeAsync(200);
  expect(candles.calls).toEqual([
    ["update", { time: t0 + 2 * M1, open: 12, high: 16.5, low: 12, close: 16.5 }],
    ["update", { time: t0 + 3 * M1 }],
  ]);
  expect(live.calls.map(([m, d]) => [m, m === "setData" ? times(d) : (d as OhlcvBar).close])).toEqual([
    ["setData", [t0 + 3 * M1]],
    ["update", 21],
  ]);
  controller.destroy();
});

it("while a replay runs, every bar stays in the big series and a waiting live draw is dropped", async () => {
  const { controller, candles, live, tick } = makeChart();
  const t0 = 1_767_225_600;
  controller.load([bar(t0, 10), bar(t0 + M1, 11)]);
  tick(11.5, t0 + M1 + 5);
  controller.setReplaying(true);
  candles.calls.length = 0;
  live.calls.length = 0;
  controller.load([bar(t0 - M1, 9), bar(t0, 10)]);
  expect([candles.calls.map(([m, d]) => [m, times(d)]), live.calls]).toEqual([[["setData", [t0 - M1, t0]]], [["setData", []]]]);
  candles.calls.length = 0;
  live.calls.length = 0;
  await vi.advanceTimersByTimeAsync(400);
  expect([candles.calls, live.calls]).toEqual([[], []]);
  controller.applyReplayBar(bar(t0 + M1, 13));
  expect(candles.calls.map(([m, d]) => [m, (d as OhlcvBar).time])).toEqual([["update", t0 + M1]]);
  expect([candles.options.lastValueVisible, live.options.lastValueVisible]).toEqual([true, false]);
  controller.destroy();
});
