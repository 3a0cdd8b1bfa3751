// The names this interface shares with the desktop program, read from the one file whose C++
// constants the program's build generates: the IPC commands, the events, the window labels and
// the panels.
import table from "../../../shared_constants.json";

export const IPC_COMMANDS = table.ipcCommands;
export const SHELL_EVENTS = table.events;
export const WINDOW_LABELS = table.windowLabels;

/** A panel the desktop program opens a window for: a dock tab or the ticket. */
export type PanelId = keyof typeof table.panels;
export const PANEL_IDS = Object.keys(table.panels) as readonly PanelId[];
/** Each panel window's title and the size it opens at. */
export const PANEL_WINDOWS: Readonly<Record<PanelId, { title: string; width: number; height: number }>> = table.panels;

/** The label the desktop program gives a panel's window: RISK_RULES opens as panel-risk-rules. */
export function panelWindowLabel(panel: PanelId): string {
  return `${WINDOW_LABELS.panelPrefix}${panel.toLowerCase().replaceAll("_", "-")}`;
}
