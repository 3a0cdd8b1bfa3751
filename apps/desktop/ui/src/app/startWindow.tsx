// Start-up of every kind of window (see ./main.tsx): the store, the links, the transport and
// the services each window keeps, undone in reverse when the page goes away. What only one kind
// of window needs comes in with that kind's own part of the bundle.
import { StrictMode, useLayoutEffect, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import { MentorFeedsContext, MentorProfileContext, MentorsButtonContext } from "../chart";
// Not through the features' indexes, which would bring the Community and Journal tabs into the first bundle.
import { startMentorProfile, useHasMentorProfile } from "../community/profileStore";
import { startMentorFeed, windowFeed } from "../community/windowFeed";
import { startBacktest } from "../backtest";
import { SetupServiceContext, type Mt5SetupService } from "../setup/service";
import { createAlertsStore } from "../terminal/alerts";
import { startChartSideLink, startTicketSideLink, type TicketLink } from "../terminal/links";
import { AlertsStoreContext, TerminalStoreContext } from "../terminal/react/storeContext";
import type { CloudFacade } from "../terminal/cloudFacade";
import type { CloudLiveBus } from "../terminal/cloudLive";
import type { TerminalStore } from "../terminal/store";
import type { BridgeTransport } from "../terminal/transport";
import type { WindowDescriptor } from "../terminal/windows";
import { pageAlertEffects } from "./alertEffects";
import { afterFirstQuote, armFirstQuote, START_MARKS } from "./deferred";
import { bindAccountSyncs, createWindowStore } from "./store";

/** The bridge the window talks to (see ./transportChoice). */
export interface WindowBridge {
  transport: BridgeTransport;
  /** The cloud and rules calls of this window: the program's commands, or the simulated bridge's answers. */
  cloud: (live: CloudLiveBus) => CloudFacade;
  /** Who does this window's MetaTrader 5 set-up: the desktop program inside it, else the simulated one or nobody. */
  setup: Mt5SetupService | null;
}

/** What one kind of window adds to the start-up every window does. */
export interface WindowKind {
  /** Before the store is initialised (the main window's drawings sync). */
  beforeInitialize?: (store: TerminalStore) => void;
  /** After the shared services and the backtest store; answers what undoes it. */
  services?: (store: TerminalStore) => (() => void)[];
  /** The window's backtest store: the main window's runs the sessions, the others mirror it. */
  backtest: (store: TerminalStore) => Parameters<typeof startBacktest>[1];
  view: (store: TerminalStore, ticketLink: TicketLink | null) => ReactNode;
}

export function startWindow(descriptor: WindowDescriptor, kind: WindowKind, bridge: WindowBridge): void {
  const store = createWindowStore();
  const alerts = createAlertsStore();
  const undo: (() => void)[] = [];

  if (descriptor.kind === "chart") store.getState().setInstrument(descriptor.symbol, descriptor.timeframe);
  const ticketLink = descriptor.kind === "ticket" ? startTicketSideLink(store) : null;
  if (ticketLink) undo.push(() => ticketLink.stop());
  if (descriptor.kind === "main" || descriptor.kind === "chart") undo.push(startChartSideLink(store, descriptor.id));
  const { transport } = bridge;
  if (descriptor.kind !== "ticket") {
    undo.push(alerts.getState().wire(transport, { notifications: descriptor.kind === "main", effects: pageAlertEffects }));
  }
  kind.beforeInitialize?.(store);
  store.getState().initialize(transport, {
    chart: descriptor.kind !== "panel",
    catalog: descriptor.kind !== "ticket",
    cloud: bridge.cloud(store.getState().cloudLive),
    onCloudAccount: bindAccountSyncs,
  });
  undo.push(() => store.getState().dispose());
  void armFirstQuote(store);
  // Every window but the ticket keeps the followed mentors' drawings; the main window polls.
  if (descriptor.kind !== "ticket") undo.push(startMentorFeed(store, descriptor.kind === "main"));
  // The trader's own mentor profile: the Community tab edits it, the charts offer sharing by it.
  if (descriptor.kind !== "ticket") undo.push(startMentorProfile(store));
  // pagehide stores the running session before it goes.
  undo.push(startBacktest(store, kind.backtest(store)));
  // After the backtest store: a kind's services may follow the running session.
  undo.push(...(kind.services?.(store) ?? []));
  window.addEventListener("pagehide", () => {
    for (const u of undo.reverse()) u();
  });

  const root = document.getElementById("root");
  if (!root) throw new Error("The page has no #root element");
  createRoot(root).render(
    <StrictMode>
      <TerminalStoreContext.Provider value={store}>
        <AlertsStoreContext.Provider value={alerts}>
          <SetupServiceContext.Provider value={bridge.setup}>
            <MentorFeedsContext.Provider value={windowFeed()?.store ?? null}>
              <MentorProfileContext.Provider value={useHasMentorProfile}>
                <MentorsButtonContext.Provider value={mentorsButton}>
                  {kind.view(store, ticketLink)}
                  <FirstCommitMark />
                </MentorsButtonContext.Provider>
              </MentorProfileContext.Provider>
            </MentorFeedsContext.Provider>
          </SetupServiceContext.Provider>
        </AlertsStoreContext.Provider>
      </TerminalStoreContext.Provider>
    </StrictMode>,
  );
  performance.mark(START_MARKS.rendered);
}

let committed = false;
/** Marks the first commit of the window's screens: its layout effect runs after theirs. */
function FirstCommitMark(): null {
  useLayoutEffect(() => {
    if (committed) return;
    committed = true;
    performance.mark(START_MARKS.committed);
  }, []);
  return null;
}

// The chart header's "Mentors" pop-over comes from the community feature, which builds on the chart.
// It comes with the chart, after the first painted quote.
const MentorsPopover = afterFirstQuote(() => import("../community/CommunityTab").then((m) => m.MentorsPopover));
const mentorsButton = (symbol: string) => <MentorsPopover symbol={symbol} />;
