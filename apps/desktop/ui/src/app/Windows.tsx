import { useEffect, useState } from "react";
import { setWindowTitle } from "../shell/shell";
import type { ActiveChartRecord, TicketLink } from "../terminal/links";
import {
  chartWindowTitle,
  panelWindowTitle,
  ticketWindowTitle,
  windowLabel,
  type DockTab,
} from "../terminal/windows";
import { AlertEditor, AlertToasts } from "./AlertsViews";
import { ChartArea, Dock, LockBanner, TabContent, TabTools, TicketSidePanel, TopBar, useTabTitle } from "./Frame";
import { CloseGateProvider } from "./positions/CloseGate";
import { useTerminal } from "../terminal/react/storeContext";
import { OrderTicket } from "./Ticket";
import { useTradingMode } from "../tradingMode";

function useTitle(title: string): void {
  useEffect(() => {
    setWindowTitle(title).catch(() => undefined);
  }, [title]);
}

export function MainWindow() {
  useTitle("Varnello MT5 Terminal");
  return (
    <CloseGateProvider>
      <div className="window main-window">
        <TopBar />
        <LockBanner />
        <div className="main-area">
          <ChartArea />
          <TicketSidePanel storageKey="varnello:ticket-side:main" />
        </div>
        <Dock />
        <AlertEditor />
        <AlertToasts />
      </div>
    </CloseGateProvider>
  );
}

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

export function PanelWindow({ panel }: { panel: DockTab }) {
  const backtest = useTradingMode() === "backtest";
  useTitle(panelWindowTitle(panel, backtest));
  const title = useTabTitle(panel);
  return (
    <CloseGateProvider>
      <div className="window panel-window">
        <header className="panel-header">
          <h1>{title}</h1>
          {backtest && (
            <span className="badge sim" title="Backtest mode is on: this window shows the backtest account" data-testid="panel-backtest">
              Backtest
            </span>
          )}
          <div className="dock-tools">
            <TabTools tab={panel} />
          </div>
        </header>
        <div className="panel-content">
          <TabContent tab={panel} />
        </div>
        <AlertEditor />
      </div>
    </CloseGateProvider>
  );
}

export function TicketWindow({ link }: { link: TicketLink }) {
  const [linked, setLinked] = useState<ActiveChartRecord | null>(link.linked());
  useEffect(() => link.onLinked(setLinked), [link]);
  const symbol = useTerminal((s) => s.activeSymbol);
  const timeframe = useTerminal((s) => s.timeframe);
  useTitle(ticketWindowTitle(linked === null ? null : symbol));
  return (
    <div className="window ticket-window">
      <LockBanner />
      <header className="ticket-window-header" data-testid="ticket-window-header">
        {linked === null
          ? "Click a chart window to trade its instrument"
          : `Trading ${symbol} · ${timeframe} from ${windowLabel(linked.windowId)}`}
      </header>
      <OrderTicket />
    </div>
  );
}
