// The page's entry: every kind of window (main, chart, panel, ticket; see terminal/windows) starts
// the same way (./startWindow), then fetches only its own screens, so a chart window never parses
// or runs the main window's top bar, dock and tabs.
import { readWindowDescriptor } from "../terminal/windows";
import { START_MARKS } from "./deferred";
import { startWindow, type WindowKind } from "./startWindow";
import { windowBridge } from "./transportChoice";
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

performance.mark(START_MARKS.entry);
const descriptor = readWindowDescriptor(window.location.hash);

// The bridge is chosen while the window's own part comes.
function start(kind: Promise<WindowKind>): void {
  Promise.all([kind, windowBridge()])
    .then(([k, bridge]) => {
      performance.mark(START_MARKS.windowPart);
      startWindow(descriptor, k, bridge);
    })
    .catch((e: unknown) => {
      // Nothing else can show it: the window has no screen yet.
      document.body.textContent = `This window could not start: ${e instanceof Error ? e.message : String(e)}`;
    });
}

switch (descriptor.kind) {
  case "main":
    start(import("./Windows").then((m) => m.mainWindow));
    break;
  case "panel":
    start(import("./Windows").then((m) => m.panelWindow(descriptor.panel)));
    break;
  case "chart":
    start(import("./ChartWindow").then((m) => m.chartWindow));
    break;
  case "ticket":
    start(import("./TicketWindow").then((m) => m.ticketWindow));
    break;
}
