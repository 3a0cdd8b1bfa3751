import { StrictMode, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import { MentorFeedsContext, MentorProfileContext, MentorsButtonContext } from "../chart";
// Not through the features' indexes, which would bring the Community and Journal tabs into the first bundle.
import { startMentorProfile, useHasMentorProfile } from "../community/profileStore";
import { startMentorFeed, windowFeed } from "../community/windowFeed";
import { startBacktestAutoCapture, startLiveAutoCapture } from "../journal/autoCapture";
import { sessionJournal, windowNotesCloud } from "../journal/backtestJournal";
import { backtestOf, startBacktest } from "../backtest";
import { SetupServiceContext } from "../setup/service";
import { createAlertsStore } from "../terminal/alerts";
import { startChartSideLink, startTicketSideLink } from "../terminal/links";
import { AlertsStoreContext, TerminalStoreContext } from "../terminal/react/storeContext";
import { readWindowDescriptor } from "../terminal/windows";
import { pageAlertEffects } from "./alertEffects";
import { afterFirstQuote, armFirstQuote } from "./deferred";
import { bindAccountSyncs, createWindowStore, syncMainWindowDrawings } from "./store";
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
import "../analytics/analytics.css";
import "../journal/journal.css";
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
// Only the main window keeps the drawings in the account: the others' changes reach its list.
if (descriptor.kind === "main") syncMainWindowDrawings(store);
store.getState().initialize(transport, {
  chart: descriptor.kind !== "panel",
  catalog: descriptor.kind !== "ticket",
  cloud: windowCloud(transport, store.getState().cloudLive),
  onCloudAccount: bindAccountSyncs,
});
undo.push(() => store.getState().dispose());
void armFirstQuote(store);
// Every window but the ticket keeps the followed mentors' drawings; the main window polls.
if (descriptor.kind !== "ticket") undo.push(startMentorFeed(store, descriptor.kind === "main"));
// Only the main window has the chart the journal's entry and exit pictures are taken from.
if (descriptor.kind === "main") undo.push(startLiveAutoCapture(store));
// The trader's own mentor profile: the Community tab edits it, the charts offer sharing by it.
if (descriptor.kind !== "ticket") undo.push(startMentorProfile(store));
// The chart header's "Mentors" pop-over comes from the community feature, which builds on the chart.
// It comes with the chart, after the first painted quote.
const MentorsPopover = afterFirstQuote(() => import("../community/CommunityTab").then((m) => m.MentorsPopover));
const mentorsButton = (symbol: string) => <MentorsPopover symbol={symbol} />;
// Only the main window runs backtests, the others mirror it over the backtest channel;
// pagehide stores the running session before it goes. Its sessions keep their notes beside
// them and sync them with the cloud, session by session.
undo.push(
  startBacktest(
    store,
    descriptor.kind === "main"
      ? {
          main: true,
          journal: sessionJournal(windowNotesCloud(store)),
        }
      : { main: false },
  ),
);
// The running backtest's entry and exit pictures come from the same chart as the live ones.
if (descriptor.kind === "main") undo.push(startBacktestAutoCapture(store, backtestOf(store).store));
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
        <SetupServiceContext.Provider value={windowSetup()}>
          <MentorFeedsContext.Provider value={windowFeed()?.store ?? null}>
            <MentorProfileContext.Provider value={useHasMentorProfile}>
              <MentorsButtonContext.Provider value={mentorsButton}>{windowView()}</MentorsButtonContext.Provider>
            </MentorProfileContext.Provider>
          </MentorFeedsContext.Provider>
        </SetupServiceContext.Provider>
      </AlertsStoreContext.Provider>
    </TerminalStoreContext.Provider>
  </StrictMode>,
);
