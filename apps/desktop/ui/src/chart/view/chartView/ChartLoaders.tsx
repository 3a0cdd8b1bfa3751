// What the chart says while its candles load: the first load or a replay's history, with a hint
// once it has taken long, and the loads of older candles.
import { useEffect, useState } from "react";
import { useStore } from "zustand";
import { useTerminal } from "../../../terminal/react/storeContext";
import type { Instrument } from "./useChartInputs";

const SLOW_LOAD_MS = 15_000;
const LIVE_SLOW_HINT = "Still waiting for MT5. Check that MetaTrader 5 is open and BridgeEA is running on a chart.";
const REPLAY_SLOW_HINT = "Replay needs the 1-minute history from MT5; a long range can take a little while.";

export function ChartLoaders({ instrument }: { instrument: Instrument }) {
  const { symbol, timeframe, key, bars } = instrument;
  const mt5Connected = useTerminal((s) => s.bridgeStatus.mt5Connected);
  const mark = useTerminal((s) => s.historyByKey[key]);
  // A replay's run loading its history: the run's own symbol and timeframe.
  const replay = useStore(instrument.replay.store, (s) => (s.phase === "loading" ? `${s.symbol ?? symbol} ${s.timeframe ?? timeframe}` : null));
  const runId = useStore(instrument.replay.store, (s) => s.runId);
  const loading = replay !== null || (mt5Connected && bars === undefined);
  const loadKey = replay !== null ? `replay ${runId}` : key;
  // The load that has taken long: the hint belongs to that load only.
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
          <p>{replay !== null ? `Loading ${replay} replay history…` : `Loading ${symbol} ${timeframe} candles…`}</p>
          {slow && <p className="muted">{replay !== null ? REPLAY_SLOW_HINT : LIVE_SLOW_HINT}</p>}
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
