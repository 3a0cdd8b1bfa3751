// Trade statistics and the time zone they are grouped in.
export {
  backtestStatsTrades,
  tradeBreakdowns,
  tradeSummary,
  REVENGE_WINDOW_SEC,
  SESSION_KEYS,
  type AnalyticsSummary,
  type BacktestTradeForStats,
  type CalendarDay,
  type StatsBucket,
  type StatsTrade,
  type TradeBreakdowns,
} from "./stats";
export { analyticsTimeZone, analyticsZoneLabel } from "./zone";
export { WEEKDAYS, type Weekday } from "./zoneParts";
