// The timeframe buttons of the chart header; the long timeframes need a newer BridgeEA.
import { useTerminal, useTerminalStore } from "../../../terminal/react/storeContext";
import { TIMEFRAMES, type Timeframe } from "../../../terminal/protocol";
import { versionAtLeast } from "../../../terminal/version";

const MIN_VERSION_LONG_TIMEFRAMES = "0.5.0";

export function TimeframeButtons({ timeframe }: { timeframe: Timeframe }) {
  const store = useTerminalStore();
  const eaVersion = useTerminal((s) => s.bridgeStatus.eaVersion);
  const oldEa = eaVersion !== null && !versionAtLeast(eaVersion, MIN_VERSION_LONG_TIMEFRAMES);
  return (
    <div className="vn-timeframes" role="group" aria-label="Timeframe">
      {TIMEFRAMES.map((tf) => {
        const needsNewer = oldEa && (tf === "W1" || tf === "MN1");
        return (
          <button
            key={tf}
            type="button"
            aria-pressed={tf === timeframe}
            disabled={needsNewer}
            title={needsNewer ? `Needs BridgeEA ${MIN_VERSION_LONG_TIMEFRAMES}+: recompile BridgeEA.mq5 in MetaEditor and re-attach it.` : undefined}
            onClick={() => store.getState().setTimeframe(tf)}
          >
            {tf}
          </button>
        );
      })}
    </div>
  );
}

