// What a window is, read once from the fragment of its address: the main window, a
// chart window, a panel window showing one dock tab, or the ticket window.

import { isTimeframe, type Timeframe } from "./protocol";

export const DOCK_TABS = [
  "POSITIONS",
  "PENDING",
  "HISTORY",
  "CALENDAR",
  "ANALYTICS",
  "JOURNAL",
  "ALERTS",
  "RISK_RULES",
  "DISCIPLINE",
  "COMMUNITY",
] as const;
export type DockTab = (typeof DOCK_TABS)[number];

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
  | { kind: "main"; id: "main" }
  | { kind: "ticket"; id: "ticket" }
  | { kind: "panel"; id: string; panel: DockTab }
  | { kind: "chart"; id: string; symbol: string; timeframe: Timeframe };

const CHART_ID = /^chart-[a-z0-9-]{1,40}$/;
// eslint-disable-next-line no-control-regex -- a symbol with a control character is not a symbol
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;

export function newChartId(nowMs: number = Date.now()): string {
  return `chart-${Math.trunc(nowMs).toString(36)}`;
}

export function readWindowDescriptor(fragment: string, nowMs: number = Date.now()): WindowDescriptor {
  const params = new URLSearchParams(fragment.startsWith("#") ? fragment.slice(1) : fragment);
  const panel = params.get("panel");
  if (panel === "TICKET") return { kind: "ticket", id: "ticket" };
  // The backtest's own panel shows the positions of the backtest account.
  if (panel === "BACKTEST") return { kind: "panel", id: "panel-positions", panel: "POSITIONS" };
  if (isDockTab(panel)) return { kind: "panel", id: `panel-${panel.toLowerCase()}`, panel };
  const chart = params.get("chart");
  if (chart !== null) {
    const symbol = chart.trim();
    if (symbol.length >= 1 && symbol.length <= 64 && !CONTROL.test(symbol)) {
      const tf = params.get("tf");
      const id = params.get("id");
      return {
        kind: "chart",
        id: id !== null && CHART_ID.test(id) ? id : newChartId(nowMs),
        symbol,
        timeframe: isTimeframe(tf) ? tf : "M15",
      };
    }
  }
  return { kind: "main", id: "main" };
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
  if (windowId === "main") return "Main window";
  const digits = /^chart-(\d+)$/.exec(windowId);
  return digits ? `Chart ${digits[1] ?? ""}` : "Chart window";
}

export function chartWindowTitle(symbol: string, timeframe: Timeframe): string {
  return `Varnello — ${symbol} · ${timeframe}`;
}

export function panelWindowTitle(panel: DockTab, backtest: boolean): string {
  return `Varnello — ${DOCK_TAB_LABELS[panel]}${backtest ? " (Backtest)" : ""}`;
}

export function ticketWindowTitle(linkedSymbol: string | null): string {
  return linkedSymbol === null ? "Varnello — Order Ticket" : `Varnello — Order Ticket · ${linkedSymbol}`;
}
