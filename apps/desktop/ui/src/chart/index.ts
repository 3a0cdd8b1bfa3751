// The chart as the other folders see it: its view and toolbar, its part of the store, and the
// time context its settings give every screen.
export { ChartView } from "./view/ChartView";
export { DrawingToolbar } from "./toolbar/DrawingToolbar";
export { chartStore } from "./store";
export { useTimeContext } from "./useTimeContext";
export { sharedDrawingCount } from "./model/drawing";
// What other features need to place a drawing of their own: a new record and a tool's starting style.
export { newDrawing } from "./interaction/gestures/context";
export { drawingTemplates } from "./model/templates";
export type { Drawing } from "./model/drawing";
