// The trading mode of every window and the backtest channel between the windows.
export { currentTradingMode, setTradingModeForTests, subscribeTradingMode, useTradingMode, type ModeMirror, type TradingMode } from "./mirror";
export {
  runBacktestCommand,
  sendBacktestRules,
  setupBacktestChannel,
  CHANNEL_TEXTS,
  type BacktestLink,
  type BacktestState,
  type ChannelSetup,
  type ReplayLink,
  type RulesPatch,
} from "./channel";
export {
  backtestOrders,
  backtestPositions,
  liveSend,
  quoteFor,
  routeCommand,
  subscribeQuotes,
  type BacktestAccountView,
  type BacktestPricing,
  type LiveSend,
  type Quote,
  type QuoteSources,
} from "./adapters";
