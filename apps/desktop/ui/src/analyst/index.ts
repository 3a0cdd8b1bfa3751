// The AI analyst as the other folders see it: its panel, the panel's store (the chart header's
// button opens it) and the window's history loader, handed in by the app.
export { AnalystPanel } from "./AnalystPanel";
export { panelStore, setHistoryLoader } from "./store";
export type { LoadHistory } from "./pipeline";
