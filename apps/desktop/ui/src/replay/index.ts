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
