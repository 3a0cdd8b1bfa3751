// The closed backtest trades on the main chart during a replay: an arrow at the bar of each
// entry, a circle with the net result at the bar of its exit.
import { useEffect, useRef } from "react";
import { createSeriesMarkers, type ISeriesApi, type SeriesMarker, type UTCTimestamp } from "lightweight-charts";
import { useStore } from "zustand";
import { backtestOf, type ClosedTrade } from "../../backtest";
import { indexAt } from "../../replay";
import { formatReviewMoney } from "../../terminal/numbers";
import type { OhlcvBar } from "../../terminal/protocol";
import { useTerminalStore } from "../../terminal/react/storeContext";
import type { Instrument } from "./chartView/useChartInputs";

/** The time of the bar holding `t`, or null outside the bars. */
function barAt(bars: readonly OhlcvBar[], stepSec: number, t: number): number | null {
  const bar = bars[indexAt(bars, t)];
  return bar !== undefined && t < bar.time + stepSec ? bar.time : null;
}

export function tradeMarkers(trades: readonly ClosedTrade[], bars: readonly OhlcvBar[], stepSec: number): SeriesMarker<UTCTimestamp>[] {
  const markers: SeriesMarker<UTCTimestamp>[] = [];
  for (const t of trades) {
    const buy = t.side === "BUY";
    const entry = barAt(bars, stepSec, t.entryTime);
    if (entry !== null) {
      markers.push({ time: entry as UTCTimestamp, position: buy ? "belowBar" : "aboveBar", shape: buy ? "arrowUp" : "arrowDown", color: buy ? "#2563eb" : "#c2410c", text: buy ? "B" : "S" });
    }
    const exit = barAt(bars, stepSec, t.exitTime);
    if (exit !== null) {
      markers.push({ time: exit as UTCTimestamp, position: buy ? "aboveBar" : "belowBar", shape: "circle", color: t.net >= 0 ? "#338ced" : "#eb6263", text: formatReviewMoney(t.net, true) });
    }
  }
  return markers.sort((a, b) => a.time - b.time);
}

/**
 * Sets the markers whenever the backtest's trades change, when the replay's bars are ready
 * (another timeframe) and when a bar is added; clears them when the replay ends.
 */
export function useTradeMarkers(candles: ISeriesApi<"Candlestick"> | null, instrument: Instrument): void {
  const trades = useStore(backtestOf(useTerminalStore()).store, (b) => b.account?.trades ?? null);
  const ready = useStore(instrument.replay.store, (r) => r.phase === "ready" || r.phase === "ended");
  // A trade at the cursor lies in a bar still to come: each new bar sets the markers again, so
  // it gets them once its bar is there (the frames within a bar change nothing here).
  const barCount = useStore(instrument.replay.store, (r) => r.visible.length);
  const { stepSec, replay } = instrument;
  const plugin = useRef<ReturnType<typeof createSeriesMarkers<UTCTimestamp>> | null>(null);
  useEffect(
    () => () => {
      plugin.current?.detach();
      plugin.current = null;
    },
    [candles],
  );
  useEffect(() => {
    if (candles === null) return;
    // The replay's bars of this moment: markers are set again on the events above, not each frame.
    const markers = ready && trades !== null ? tradeMarkers(trades, replay.store.getState().visible, stepSec) : [];
    // Attached only while there is a marker to show: the plugin asks for a full update of the chart
    // at every change of the series' data, the live bar's included, and the library paints a full
    // update twice.
    if (markers.length === 0) {
      plugin.current?.detach();
      plugin.current = null;
      return;
    }
    plugin.current ??= createSeriesMarkers(candles as unknown as ISeriesApi<"Candlestick", UTCTimestamp>, []);
    plugin.current.setMarkers(markers);
  }, [candles, trades, ready, barCount, stepSec, replay]);
}
