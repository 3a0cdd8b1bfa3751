// The chart as the other folders see it: its view and toolbar, its part of the store, the
// time context its settings give every screen, the drawings' and templates' sync with the
// account, and the mentor drawings' placement that the feed store uses.
export { ChartView } from "./view/ChartView";
export { DrawingToolbar } from "./toolbar/DrawingToolbar";
export { chartStore } from "./store";
export { useTimeContext } from "./useTimeContext";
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
export { MentorFeedsContext, useMentorDrawings } from "./view/useMentorDrawings";
export { drawingsSync } from "./model/drawingsSync";
export { drawingTemplates } from "./model/templates";
export { DrawingsSyncButton } from "./toolbar/DrawingsSyncButton";
