import { formatDollars } from "../../terminal/numbers";
import { tone } from "../../terminal/positions";
import { useTerminal, useTerminalStore } from "../../terminal/react/storeContext";

export function HistoryTools() {
  const net = useTerminal((s) => s.tradeHistory.reduce((sum, d) => sum + d.netProfit, 0));
  const store = useTerminalStore();
  return (
    <>
      <span className={`figure-inline num ${tone(net)}`} data-testid="history-net">
        Net (30d): {formatDollars(net, { plus: true })}
      </span>
      <button type="button" onClick={() => store.getState().requestTradeHistory()}>
        Refresh
      </button>
    </>
  );
}
