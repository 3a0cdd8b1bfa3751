// The chart as the other folders see it: its part of the store and the time context its settings
// give every screen. Its view (view/ChartView) and toolbar (toolbar/DrawingToolbar) are fetched
// by the window when it needs them, so nothing here may import them.
export { chartStore } from "./store";
export { useTimeContext } from "./useTimeContext";
