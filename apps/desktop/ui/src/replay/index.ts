// The replay feature as other features see it.
export {
  cancelledError,
  clearHistoryCache,
  isCancelled,
  loadHistory,
  loadHistoryPage,
  mergeBars,
  type HistoryOptions,
  type HistoryRequest,
  type HistoryTransport,
  type PagedHistoryRequest,
} from "./history";
export {
  DISCONNECTED_TEXT,
  NO_BRIDGE_TEXT,
  REPLAY_SPEEDS,
  ReplayEngine,
  isActivePhase,
  replayOf,
  type ReplayPhase,
  type ReplayState,
} from "./engine";
export { ReplayBar, ReplayPicker, dayStart, type PickerHost } from "./ReplayBar";
export { indexAt } from "./frame";
