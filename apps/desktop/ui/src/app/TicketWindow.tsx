import { useEffect, useState } from "react";
import type { ActiveChartRecord, TicketLink } from "../terminal/links";
import { useTerminal } from "../terminal/react/storeContext";
import { ticketWindowTitle, windowLabel } from "../terminal/windows";
import { LockBanner, useTitle } from "./MainArea";
import type { WindowKind } from "./startWindow";
import { OrderTicket } from "./Ticket";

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

export const ticketWindow: WindowKind = {
  backtest: () => ({ main: false }),
  view: (_store, link) => (link ? <TicketWindow link={link} /> : null),
};
