// The cumulative realised P&L after each closed trade, on the charting library.

import { AreaSeries, ColorType, createChart, type IChartApi, type ISeriesApi, type UTCTimestamp } from "lightweight-charts";
import { useEffect, useRef } from "react";
import type { EquityPoint } from "./stats";
import { money } from "./format";

/** One point per distinct time (the last value wins), sorted, with a zero point in front. */
export function curvePoints(points: readonly EquityPoint[]): { time: number; value: number }[] {
  const byTime = new Map<number, number>();
  for (const p of points) byTime.set(Math.trunc(p.time), p.cumulative);
  const sorted = [...byTime].sort((a, b) => a[0] - b[0]).map(([time, value]) => ({ time, value }));
  const first = sorted[0];
  return first === undefined ? [] : [{ time: first.time - 1, value: 0 }, ...sorted];
}

/** How the curve's times read: the axis marks and the crosshair's label, in the caller's clock and zone. */
export interface CurveTimeLabels {
  tick(time: number, kind: number): string;
  crosshair(time: number): string;
}

export function PnlCurve({ points, timeLabels }: { points: readonly EquityPoint[]; timeLabels?: CurveTimeLabels }) {
  const host = useRef<HTMLDivElement>(null);
  const chart = useRef<{ api: IChartApi; series: ISeriesApi<"Area"> } | null>(null);

  useEffect(() => {
    const el = host.current;
    if (el === null) return;
    const api = createChart(el, {
      autoSize: true,
      layout: { background: { type: ColorType.Solid, color: "transparent" }, textColor: "#8c9bb3", fontSize: 10, attributionLogo: false },
      grid: { vertLines: { visible: false }, horzLines: { color: "rgba(140,155,179,0.12)" } },
      rightPriceScale: { borderVisible: false, scaleMargins: { top: 0.1, bottom: 0.05 } },
      timeScale: { borderVisible: false, fixLeftEdge: true, fixRightEdge: true },
      handleScroll: false,
      handleScale: false,
    });
    const series = api.addSeries(AreaSeries, {
      lineColor: "#338ced",
      lineWidth: 2,
      topColor: "rgba(51,140,237,0.28)",
      bottomColor: "rgba(51,140,237,0.02)",
      priceLineVisible: false,
      lastValueVisible: false,
      crosshairMarkerRadius: 4,
      priceFormat: { type: "custom", minMove: 0.01, formatter: (p: number) => money(p) },
    });
    chart.current = { api, series };
    return () => {
      chart.current = null;
      api.remove();
    };
  }, []);

  useEffect(() => {
    const c = chart.current;
    if (c === null || timeLabels === undefined) return;
    // With the times' own labels the axis can mark hours too: trades closed within one day would
    // otherwise all read as that day.
    c.api.applyOptions({
      localization: { timeFormatter: (t: number) => timeLabels.crosshair(t) },
      timeScale: { timeVisible: true, tickMarkFormatter: (t: number, kind: number) => timeLabels.tick(t, kind) },
    });
  }, [timeLabels]);

  useEffect(() => {
    const c = chart.current;
    if (c === null) return;
    c.series.setData(curvePoints(points).map((p) => ({ time: p.time as UTCTimestamp, value: p.value })));
    c.api.timeScale().fitContent();
  }, [points]);

  return <div ref={host} className="pnl-curve" role="img" aria-label="Cumulative realized P&L after each closed trade" data-testid="pnl-curve" />;
}
