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
export { AnalyticsTab } from "./AnalyticsTab";
export { PnlCurve, type CurveTimeLabels } from "./PnlCurve";
export { Card, Figure } from "./AnalyticsView";
export { AccountSelect, RangeButtons, rangeStart, useConnectedLogin, useSimulated, type RangeChoice } from "./filters";
export { COLOURS, DASH, heldTime, money, pnlColour, rText, signedMoney } from "./format";
