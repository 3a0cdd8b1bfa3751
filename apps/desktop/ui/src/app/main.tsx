import { StrictMode, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import { startMentorFeed } from "../community";
import { startBacktest } from "../backtest";
import { SetupServiceContext } from "../setup/service";
import { createAlertsStore } from "../terminal/alerts";
import { startChartSideLink, startTicketSideLink } from "../terminal/links";
import { AlertsStoreContext, TerminalStoreContext } from "../terminal/react/storeContext";
import { readWindowDescriptor } from "../terminal/windows";
import { pageAlertEffects } from "./alertEffects";
import { createWindowStore } from "./store";
import { windowCloud, windowSetup, windowTransport } from "./transportChoice";
import { ChartWindow, MainWindow, PanelWindow, TicketWindow } from "./Windows";
// One sheet per screen, in cascade order: a later sheet may refine an earlier one's rule.
import "./styles/base.css";
import "./styles/window.css";
import "./styles/ticket.css";
import "./styles/dock.css";
import "./styles/dialogs.css";
import "../setup/setup.css";
import "./styles/alerts.css";
import "../rules/rules.css";
import "../account/cloudScreens.css";
import "./styles/panelWindows.css";
import "./styles/states.css";

const descriptor = readWindowDescriptor(window.location.hash);
const store = createWindowStore();
const alerts = createAlertsStore();
const undo: (() => void)[] = [];

// Start-up of this window; undone in reverse when the page goes away.
if (descriptor.kind === "chart") store.getState().setInstrument(descriptor.symbol, descriptor.timeframe);
const ticketLink = descriptor.kind === "ticket" ? startTicketSideLink(store) : null;
if (ticketLink) undo.push(() => ticketLink.stop());
if (descriptor.kind === "main" || descriptor.kind === "chart") undo.push(startChartSideLink(store, descriptor.id));
const transport = windowTransport();
if (descriptor.kind !== "ticket") {
  undo.push(alerts.getState().wire(transport, { notifications: descriptor.kind === "main", effects: pageAlertEffects }));
}
store.getState().initialize(transport, {
  chart: descriptor.kind !== "panel",
  catalog: descriptor.kind !== "ticket",
  cloud: windowCloud(transport, store.getState().cloudLive),
});
undo.push(() => store.getState().dispose());
// Every window but the ticket keeps the followed mentors' drawings; the main window polls.
if (descriptor.kind !== "ticket") undo.push(startMentorFeed(store, descriptor.kind === "main"));
// Only the main window runs backtests, the others mirror it over the backtest channel;
// pagehide stores the running session before it goes.
undo.push(startBacktest(store, { main: descriptor.kind === "main" }));
window.addEventListener("pagehide", () => {
  for (const u of undo.reverse()) u();
});

function windowView(): ReactNode {
  switch (descriptor.kind) {
    case "main":
      return <MainWindow />;
    case "chart":
      return <ChartWindow />;
    case "panel":
      return <PanelWindow panel={descriptor.panel} />;
    case "ticket":
      return ticketLink ? <TicketWindow link={ticketLink} /> : null;
  }
}

const root = document.getElementById("root");
if (!root) throw new Error("The page has no #root element");
createRoot(root).render(
  <StrictMode>
    <TerminalStoreContext.Provider value={store}>
      <AlertsStoreContext.Provider value={alerts}>
        <SetupServiceContext.Provider value={windowSetup()}>{windowView()}</SetupServiceContext.Provider>
      </AlertsStoreContext.Provider>
    </TerminalStoreContext.Provider>
  </StrictMode>,
);
