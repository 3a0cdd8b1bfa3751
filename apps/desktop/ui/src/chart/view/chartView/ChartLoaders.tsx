// What the chart says while its candles load: the first load, with a hint once it has taken
// long, and the loads of older candles.
import { useEffect, useState } from "react";
import { useTerminal } from "../../../terminal/react/storeContext";
import type { Instrument } from "./useChartInputs";

const SLOW_LOAD_MS = 15_000;

export function ChartLoaders({ instrument }: { instrument: Instrument }) {
  const { symbol, timeframe, key, bars } = instrument;
  const mt5Connected = useTerminal((s) => s.bridgeStatus.mt5Connected);
  const mark = useTerminal((s) => s.historyByKey[key]);
  const loading = mt5Connected && bars === undefined;
  // The key whose load has taken long: the hint belongs to that load only.
  const [slowKey, setSlowKey] = useState<string | null>(null);
  const slow = loading && slowKey === key;
  useEffect(() => {
    if (!loading) return;
    const timer = setTimeout(() => setSlowKey(key), SLOW_LOAD_MS);
    return () => clearTimeout(timer);
  }, [loading, key]);
  return (
    <>
      {loading && (
        <div className="vn-chart-loader" role="status" data-testid="chart-loader">
          <p>
            Loading {symbol} {timeframe} candles…
          </p>
          {slow && <p className="muted">Still waiting for MT5. Check that MetaTrader 5 is open and BridgeEA is running on a chart.</p>}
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
