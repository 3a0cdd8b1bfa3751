// The AI analyst as the other folders see it: its panel and the panel's store (the chart
// header's button opens it).
export { AnalystPanel } from "./AnalystPanel";
export { panelStore } from "./store";
