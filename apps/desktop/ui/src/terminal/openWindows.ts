// Opening panel and chart windows: the desktop program opens them inside the shell;
// in a plain browser the page opens itself in a pop-up at the window's address.

import { insideShell, openChartWindow, openPanelWindow } from "../shell/shell";
import type { Timeframe } from "./protocol";
import { PANEL_WINDOWS, type PanelId } from "../shell/sharedConstants";
import { chartFragment, newChartId } from "./windows";

function pageAddress(fragment: string): string {
  const url = new URL(window.location.href);
  url.hash = fragment;
  return url.toString();
}

function popup(fragment: string, name: string, width: number, height: number): void {
  const opened = window.open(pageAddress(fragment), name, `popup,width=${width},height=${height}`);
  if (!opened) throw new Error("The browser blocked the new window. Allow pop-ups for Varnello.");
  opened.focus();
}

/** A dock tab, or the ticket, in a window of its own. */
export async function openPanel(panel: PanelId): Promise<void> {
  if (insideShell()) {
    await openPanelWindow(panel);
    return;
  }
  const { width, height } = PANEL_WINDOWS[panel];
  popup(`#panel=${panel}`, `varnello-panel-${panel}`, width, height);
}

export async function openChart(symbol: string, timeframe: Timeframe): Promise<void> {
  if (insideShell()) {
    await openChartWindow(symbol, timeframe);
    return;
  }
  const id = newChartId();
  popup(chartFragment(symbol, timeframe, id), `varnello-${id}`, 1200, 760);
}
