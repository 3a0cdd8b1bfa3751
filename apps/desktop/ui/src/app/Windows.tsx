import { backtestOf } from "../backtest";
// Not through the journal's index, which would bring the Journal tab into the main window's part.
import { startBacktestAutoCapture, startLiveAutoCapture } from "../journal/autoCapture";
import { sessionJournal, windowNotesCloud } from "../journal/backtestJournal";
import { panelWindowTitle, type DockTab } from "../terminal/windows";
import { AlertEditor, AlertToasts } from "./AlertsViews";
import { Dock, TabContent, TabTools, TopBar, useTabTitle } from "./Frame";
import { ChartArea, LockBanner, TicketSidePanel, useTitle } from "./MainArea";
import { CloseGateProvider } from "./positions/CloseGate";
import { useTradingMode } from "../tradingMode";
import type { WindowKind } from "./startWindow";
import { syncMainWindowDrawings } from "./store";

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

export const mainWindow: WindowKind = {
  // Only the main window keeps the drawings in the account: the others' changes reach its list.
  beforeInitialize: syncMainWindowDrawings,
  // Only the main window has the chart the journal's entry and exit pictures are taken from,
  // the live account's and the running backtest's.
  services: (store) => [startLiveAutoCapture(store), startBacktestAutoCapture(store, backtestOf(store).store)],
  // Only the main window runs backtests; its sessions keep their notes beside them and sync
  // them with the cloud, session by session.
  backtest: (store) => ({ main: true, journal: sessionJournal(windowNotesCloud(store)) }),
  view: () => <MainWindow />,
};

export function panelWindow(panel: DockTab): WindowKind {
  return { backtest: () => ({ main: false }), view: () => <PanelWindow panel={panel} /> };
}
