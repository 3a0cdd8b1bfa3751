import { chartWindowTitle } from "../terminal/windows";
import { useTerminal } from "../terminal/react/storeContext";
import { useTradingMode } from "../tradingMode";
import { AlertEditor } from "./AlertsViews";
import { ChartArea, LockBanner, TicketSidePanel, useTitle } from "./MainArea";
import type { WindowKind } from "./startWindow";

export function ChartWindow() {
  const symbol = useTerminal((s) => s.activeSymbol);
  const timeframe = useTerminal((s) => s.timeframe);
  const backtest = useTradingMode() === "backtest";
  useTitle(chartWindowTitle(symbol, timeframe));
  return (
    <div className="window chart-window">
      <LockBanner />
      <div className="main-area">
        {backtest ? (
          // The replay runs on the main window's chart only.
          <p className="empty chart-backtest-note" data-testid="chart-backtest-note">
            Backtest mode is on. The backtest runs on the main window&apos;s chart. This chart comes back when you switch to Live.
          </p>
        ) : (
          <ChartArea />
        )}
        <TicketSidePanel storageKey="varnello:ticket-side:chart-windows" />
      </div>
      <AlertEditor />
    </div>
  );
}

export const chartWindow: WindowKind = { backtest: () => ({ main: false }), view: () => <ChartWindow /> };
