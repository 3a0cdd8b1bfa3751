// What the indicator lines hand the charting library as the live bar moves: the line of the
// closed bars changes only when a bar closes (the library rebuilds all of a changed series).
import type { IChartApi, ISeriesApi } from "lightweight-charts";
import { expect, it } from "vitest";
import { defaultIndicatorConfig, type PriceBar } from "../model/indicators/catalog";
import { IndicatorLayer } from "./indicatorLayer";

type Point = { time: number; value?: number };
interface FakeSeries {
  pane: number;
  options: Record<string, unknown>;
  calls: [method: "setData" | "update", data: Point[] | Point][];
}

function fakeChart() {
  const series: FakeSeries[] = [];
  const live = () => series.filter((s) => s.pane >= 0);
  const noop = () => {};
  const panes = () => {
    const count = Math.max(1, ...live().map((s) => s.pane + 1));
    return Array.from({ length: count }, (_, i) => ({
      getHeight: () => 100,
      setStretchFactor: noop,
      getSeries: () => live().filter((s) => s.pane === i),
    }));
  };
  const chart = {
    addSeries(_type: unknown, options: Record<string, unknown>, pane = 0) {
      const record: FakeSeries = { pane, options: { lastValueVisible: true, ...options }, calls: [] };
      series.push(record);
      return {
        record,
        setData: (d: Point[]) => record.calls.push(["setData", d]),
        update: (d: Point) => record.calls.push(["update", d]),
        applyOptions: (o: Record<string, unknown>) => Object.assign(record.options, o),
        getPane: () => ({ paneIndex: () => record.pane }),
        priceScale: () => ({ applyOptions: noop }),
        attachPrimitive: noop,
        detachPrimitive: noop,
        createPriceLine: () => ({}),
        removePriceLine: noop,
      };
    },
    removeSeries(s: { record: FakeSeries }) {
      s.record.pane = -1;
    },
    panes,
    removePane: noop,
    chartElement: () => document.createElement("div"),
    timeScale: () => ({ height: () => 30 }),
    subscribeCrosshairMove: noop,
    unsubscribeCrosshairMove: noop,
  };
  return { chart: chart as unknown as IChartApi, series, live };
}

const M1 = 60;
const t0 = 1_767_225_600;
const bar = (i: number, close: number): PriceBar => ({ time: t0 + i * M1, open: close, high: close, low: close, close });
const times = (d: Point[] | Point) => (Array.isArray(d) ? d.map((p) => p.time) : d.time);

it("keeps each indicator line's live value in a tail of its own, for an EMA and an RSI pane", () => {
  const { chart, series, live } = fakeChart();
  const layer = new IndicatorLayer(chart, {} as ISeriesApi<"Candlestick">, { digits: 2, stepSec: M1, brokerOffsetSec: 0 });
  layer.setData(Array.from({ length: 30 }, (_, i) => bar(i, 100 + (i % 5))));
  layer.sync([defaultIndicatorConfig("EMA", "ema"), defaultIndicatorConfig("RSI", "rsi")]);
  // Two series per line, the tail in its line's pane and the only one with a last-value label.
  expect(live().map((s) => [s.pane, s.options.lastValueVisible])).toEqual([
    [0, false],
    [0, true],
    [1, false],
    [1, true],
  ]);
  const lines = [
    [series[0], series[1]],
    [series[2], series[3]],
  ] as [FakeSeries, FakeSeries][];
  for (const [closed, tail] of lines) {
    expect(closed.calls.map(([m, d]) => [m, (d as Point[]).length])).toEqual([["setData", 29]]);
    expect(tail.calls.map(([m, d]) => [m, times(d)])).toEqual([["setData", [t0 + 28 * M1, t0 + 29 * M1]]]);
    closed.calls.length = 0;
    tail.calls.length = 0;
  }

  for (let k = 0; k < 5; k++) layer.live(bar(29, 110 + k));
  for (const [closed, tail] of lines) {
    expect(closed.calls).toEqual([]);
    expect(tail.calls.map(([m, d]) => [m, times(d)])).toEqual(Array.from({ length: 5 }, () => ["update", t0 + 29 * M1]));
    tail.calls.length = 0;
  }

  // The next bar: the closed value joins its line once, with the closed bar's last value.
  layer.live(bar(30, 90));
  layer.live(bar(30, 91));
  for (const [closed, tail] of lines) {
    expect(closed.calls.map(([m, d]) => [m, times(d)])).toEqual([["update", t0 + 29 * M1]]);
    expect(tail.calls.map(([m, d]) => [m, times(d)])).toEqual([
      ["setData", [t0 + 29 * M1, t0 + 30 * M1]],
      ["update", t0 + 30 * M1],
    ]);
    // The closed bar's value is the same on both: its last state before the next bar opened.
    const joined = closed.calls[0]?.[1] as Point;
    const tailHead = (tail.calls[0]?.[1] as Point[])[0];
    expect(joined.value).toBeDefined();
    expect(joined).toEqual(tailHead);
  }

  layer.sync([]);
  expect(live()).toEqual([]);
});
