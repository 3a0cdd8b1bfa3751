// What the chart says while its candles load: the first load, with a hint once it has taken
// long, and the loads of older candles.
import { useEffect, useState } from "react";
import { useStore } from "zustand";
import { useTerminal } from "../../../terminal/react/storeContext";
import type { Instrument } from "./useChartInputs";

const SLOW_LOAD_MS = 15_000;

export function ChartLoaders({ instrument }: { instrument: Instrument }) {
  const { symbol, timeframe, key, bars, replay } = instrument;
  const mt5Connected = useTerminal((s) => s.bridgeStatus.mt5Connected);
  const mark = useTerminal((s) => s.historyByKey[key]);
  const replayLoading = useStore(replay.store, (s) => s.phase === "loading");
  const loading = replayLoading || (mt5Connected && bars === undefined);
  // The load that has taken long: the hint belongs to that load only.
  const loadKey = replayLoading ? `replay-load:${key}` : key;
  const [slowKey, setSlowKey] = useState<string | null>(null);
  const slow = loading && slowKey === loadKey;
  useEffect(() => {
    if (!loading) return;
    const timer = setTimeout(() => setSlowKey(loadKey), SLOW_LOAD_MS);
    return () => clearTimeout(timer);
  }, [loading, loadKey]);
  return (
    <>
      {loading && (
        <div className="vn-chart-loader" role="status" data-testid="chart-loader">
          <p>
            Loading {symbol} {timeframe} {replayLoading ? "replay history" : "candles"}…
          </p>
          {slow && (
            <p className="muted">
              {replayLoading
                ? "Replay needs the 1-minute history from MT5; a long range can take a little while."
                : "Still waiting for MT5. Check that MetaTrader 5 is open and BridgeEA is running on a chart."}
            </p>
          )}
        </div>
      )}
      {mark === "loading" && (
        <div className="vn-chart-older" role="status">
          Loading older candles…
        </div>
      )}
    </>
  );
}
