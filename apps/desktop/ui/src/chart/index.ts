// The chart as the other folders see it: its part of the store, the time context its settings
// give every screen, the drawings' and templates' sync with the account, and the mentor drawings'
// placement that the feed store uses. Its view (view/ChartView) and toolbar
// (toolbar/DrawingToolbar) are fetched by the window when it needs them, so nothing here may
// import them.
export { chartStore } from "./store";
export { useTimeContext } from "./useTimeContext";
export { formatCrosshairTime, formatTickMark } from "./model/timeZones";
export { sharedDrawingCount } from "./model/drawing";
// What other features need to place a drawing of their own: a new record and a tool's starting style.
export { newDrawing } from "./interaction/gestures/context";
export { drawingTemplates } from "./model/templates";
export type { Drawing } from "./model/drawing";
export {
  applyFeedUpdate,
  applyFeedChange,
  canonicalSymbol,
  mentorDrawingCount,
  mentorDrawingsFor,
  sameInstrument,
  type FeedChange,
  type FeedUpdate,
  type MentorFeed,
} from "./model/mentorDrawings";
export { MentorFeedsContext, MentorProfileContext, MentorsButtonContext, useMentorDrawings } from "./view/useMentorDrawings";
export { drawingsSync } from "./model/drawingsSync";
export { DrawingsSyncButton } from "./toolbar/DrawingsSyncButton";
export { framedSnapshot, NOT_READY_TEXT } from "./snapshot";
