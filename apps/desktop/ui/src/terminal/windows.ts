// What a window is, read once from the fragment of its address: the main window, a
// chart window, a panel window showing one dock tab, or the ticket window.

import { PANEL_IDS, PANEL_WINDOWS, WINDOW_LABELS, panelWindowLabel, type PanelId } from "../shell/sharedConstants";
import { isTimeframe, type Timeframe } from "./protocol";

/** The panel that is the order ticket; every other panel shows a dock tab. */
export const TICKET_PANEL = "TICKET" satisfies PanelId;
export type DockTab = Exclude<PanelId, typeof TICKET_PANEL>;
export const DOCK_TABS: readonly DockTab[] = PANEL_IDS.filter((p): p is DockTab => p !== TICKET_PANEL);

export const DOCK_TAB_LABELS: Readonly<Record<DockTab, string>> = {
  POSITIONS: "Open Positions",
  PENDING: "Pending Orders",
  HISTORY: "History",
  CALENDAR: "Calendar",
  ANALYTICS: "Analytics",
  JOURNAL: "Journal",
  ALERTS: "Alerts",
  RISK_RULES: "Risk Guard Rules",
  DISCIPLINE: "Discipline",
  COMMUNITY: "Community",
};

export function isDockTab(value: unknown): value is DockTab {
  return typeof value === "string" && (DOCK_TABS as readonly string[]).includes(value);
}

export type WindowDescriptor =
  | { kind: "main"; id: string }
  | { kind: "ticket"; id: "ticket" }
  | { kind: "panel"; id: string; panel: DockTab }
  | { kind: "chart"; id: string; symbol: string; timeframe: Timeframe };

/** The window label of the main window. */
export const MAIN_WINDOW = WINDOW_LABELS.main;
const CHART_ID_REST = /^[a-z0-9-]{1,40}$/;
// eslint-disable-next-line no-control-regex -- a symbol with a control character is not a symbol
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;

export function newChartId(nowMs: number = Date.now()): string {
  return `${WINDOW_LABELS.chartPrefix}${Math.trunc(nowMs).toString(36)}`;
}

function isChartId(id: string): boolean {
  return id.startsWith(WINDOW_LABELS.chartPrefix) && CHART_ID_REST.test(id.slice(WINDOW_LABELS.chartPrefix.length));
}

export function readWindowDescriptor(fragment: string, nowMs: number = Date.now()): WindowDescriptor {
  const params = new URLSearchParams(fragment.startsWith("#") ? fragment.slice(1) : fragment);
  const panel = params.get("panel");
  if (panel === TICKET_PANEL) return { kind: "ticket", id: "ticket" };
  // The backtest's own panel shows the positions of the backtest account.
  if (panel === "BACKTEST") return { kind: "panel", id: panelWindowLabel("POSITIONS"), panel: "POSITIONS" };
  if (isDockTab(panel)) return { kind: "panel", id: panelWindowLabel(panel), panel };
  const chart = params.get("chart");
  if (chart !== null) {
    const symbol = chart.trim();
    if (symbol.length >= 1 && symbol.length <= 64 && !CONTROL.test(symbol)) {
      const tf = params.get("tf");
      const id = params.get("id");
      return {
        kind: "chart",
        id: id !== null && isChartId(id) ? id : newChartId(nowMs),
        symbol,
        timeframe: isTimeframe(tf) ? tf : "M15",
      };
    }
  }
  return { kind: "main", id: MAIN_WINDOW };
}

export function chartFragment(symbol: string, timeframe: Timeframe, id: string): string {
  return `#${new URLSearchParams([
    ["chart", symbol],
    ["tf", timeframe],
    ["id", id],
  ]).toString()}`;
}

/** How the ticket window names the window it trades for. */
export function windowLabel(windowId: string): string {
  if (windowId === MAIN_WINDOW) return "Main window";
  const slot = windowId.startsWith(WINDOW_LABELS.chartPrefix) ? windowId.slice(WINDOW_LABELS.chartPrefix.length) : "";
  return /^\d+$/.test(slot) ? `Chart ${slot}` : "Chart window";
}

export function chartWindowTitle(symbol: string, timeframe: Timeframe): string {
  return `Varnello — ${symbol} · ${timeframe}`;
}

/** The page keeps the title the desktop program opened the window with ("Trade Journal" for the
 * journal, whose dock tab reads "Journal"). */
export function panelWindowTitle(panel: DockTab, backtest: boolean): string {
  return `Varnello — ${PANEL_WINDOWS[panel].title}${backtest ? " (Backtest)" : ""}`;
}

export function ticketWindowTitle(linkedSymbol: string | null): string {
  return linkedSymbol === null ? "Varnello — Order Ticket" : `Varnello — Order Ticket · ${linkedSymbol}`;
}
