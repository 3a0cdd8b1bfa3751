// What the main window and the chart windows share: the lock banner and the main area (the
// drawing tools, the chart, the analyst panel and the order ticket beside them). The chart windows'
// part of the bundle holds this and not the main window's top bar and dock.
import { useEffect, useState } from "react";
import { AnalystPanel, panelStore } from "../analyst";
import { setWindowTitle } from "../shell/shell";
import { errorText } from "../terminal/errors";
import { openPanel } from "../terminal/openWindows";
import { useTerminal } from "../terminal/react/storeContext";
import { readStorage, writeStorage } from "../terminal/storage";
import { afterFirstQuote } from "./deferred";
import { OrderTicket } from "./Ticket";

// What the first view can do without: see ./deferred.
const ChartView = afterFirstQuote<{ onAiAnalyst?: () => void }>(() => import("../chart/view/ChartView").then((m) => m.ChartView));
const DrawingToolbar = afterFirstQuote(() => import("../chart/toolbar/DrawingToolbar").then((m) => m.DrawingToolbar));

export function useTitle(title: string): void {
  useEffect(() => {
    setWindowTitle(title).catch(() => undefined);
  }, [title]);
}

export function LockBanner() {
  const risk = useTerminal((s) => s.account?.risk);
  const notice = risk?.notice !== undefined && (
    <div className="lock-banner" role="alert" data-testid="risk-notice">
      {risk.notice}
    </div>
  );
  if (!risk?.isLocked) return notice || null;
  return (
    <>
      <div className="lock-banner" role="alert" data-testid="lock-banner">
        <strong>Trading locked by Risk Guard.</strong> {risk.lockReason ?? "A loss limit was breached."}{" "}
        {risk.permanentLock ? "Max drawdown locks do not reset at the new broker day." : "New orders unlock at 00:00 broker server time."}{" "}
        Closing positions, cancelling orders and tightening stops are still allowed.
      </div>
      {notice}
    </>
  );
}

// ---- chart area -------------------------------------------------------------------------------------

export function ChartArea() {
  return (
    <section className="chart-area" aria-label="Chart">
      <div className="vn-chart-row">
        <DrawingToolbar />
        <ChartView onAiAnalyst={() => panelStore().getState().setOpen(true)} />
        <AnalystPanel />
      </div>
    </section>
  );
}

// ---- ticket side panel --------------------------------------------------------------------------------

export function TicketSidePanel({ storageKey }: { storageKey: string }) {
  const [open, setOpen] = useState(() => readStorage(storageKey) !== "collapsed");
  const [failure, setFailure] = useState<string | null>(null);
  const toggle = (next: boolean) => {
    setOpen(next);
    writeStorage(storageKey, next ? "open" : "collapsed");
  };
  if (!open) {
    return (
      <aside className="ticket-side collapsed">
        <button type="button" className="ghost vertical" aria-label="Show order ticket" title="Show order ticket" onClick={() => toggle(true)}>
          Order ticket
        </button>
      </aside>
    );
  }
  return (
    <aside className="ticket-side">
      <header className="side-header">
        <h2>Order ticket</h2>
        <button
          type="button"
          className="icon"
          aria-label="Open the order ticket in a new window"
          title="Open the order ticket in its own window (it trades the chart you focused last)"
          onClick={() => {
            setFailure(null);
            openPanel("TICKET").then(
              () => toggle(false),
              (e: unknown) => setFailure(errorText(e)),
            );
          }}
        >
          ↗
        </button>
        <button type="button" className="icon" aria-label="Hide order ticket" title="Hide order ticket" onClick={() => toggle(false)}>
          ›
        </button>
      </header>
      {failure !== null && <p className="error">{failure}</p>}
      <OrderTicket />
    </aside>
  );
}
