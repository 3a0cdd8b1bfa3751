// The backtest feature as other features see it.
import { replayOf } from "../replay";
import type { TerminalStore } from "../terminal/storeState";
import { backtestOrders, backtestPositions, setupBacktestChannel, type BacktestPricing, type QuoteSources } from "../tradingMode";
import type { PendingOrderItem, PositionItem } from "../terminal/protocol";
import { BacktestSessions, type SessionJournal } from "./sessions";
import { ask, floatingResult, type BacktestAccount } from "./simulator";
import type { BacktestRulesPatch } from "./rules";

export { BacktestSessions, SESSION_TEXTS, type BacktestState, type SessionHead, type UploadState } from "./sessions";
export { inSync, readStoredSession, recordFromCloudForm, summaryFromCloud, type SessionSummary, type StoredSession } from "./sessionRecords";
export { normalizeBacktestRules, type BacktestRules, type BacktestRulesPatch, type BacktestWarnings } from "./rules";
export {
  CLOSE_REASON_LABELS,
  ask,
  backtestStats,
  balanceCurve,
  closeOutPrice,
  equity,
  floatingResult,
  openProfit,
  type BacktestAccount,
  type BacktestOrder,
  type BacktestPosition,
  type BacktestSettings,
  type ClosedTrade,
} from "./simulator";

export { BacktestDisciplineForm, BacktestRiskForm } from "./RuleForms";
export { RuleWarningsBox, RuleWarningsButton } from "./RuleWarnings";

const stores = new WeakMap<TerminalStore, BacktestSessions>();

/**
 * Starts the window's backtest store: the main window's follows its replay and keeps the
 * sessions, the others mirror it. Answers the function that stores the running session and stops.
 */
export function startBacktest(terminal: TerminalStore, options: { main: boolean; journal?: SessionJournal }): () => void {
  stores.get(terminal)?.dispose();
  const replay = options.main ? replayOf(terminal) : null;
  const sessions = new BacktestSessions({
    main: options.main,
    terminal,
    ...(replay === null ? {} : { replay }),
    ...(options.journal === undefined ? {} : { journal: options.journal }),
  });
  stores.set(terminal, sessions);
  // The window joins the backtest channel: the main window sends its state and runs the
  // others' commands; the others mirror it.
  const leave = setupBacktestChannel({
    main: options.main,
    backtest: {
      get: () => sessions.store.getState(),
      subscribe: (listener) => sessions.store.subscribe(listener),
      runCommand: (command) => sessions.runCommand(command),
      // A patch from another window: the store merges it field by field and normalises.
      setRules: (patch) => sessions.setRules(patch as BacktestRulesPatch),
      mirror: (state) => sessions.mirror(state),
    },
    ...(replay === null ? {} : { replay: { get: () => replay.store.getState(), subscribe: (listener) => replay.store.subscribe(listener) } }),
  });
  return () => {
    leave();
    sessions.storeSession();
    sessions.dispose();
  };
}

/** The window's backtest store; a mirror that runs nothing until `startBacktest` says otherwise. */
export function backtestOf(terminal: TerminalStore): BacktestSessions {
  let sessions = stores.get(terminal);
  if (sessions === undefined) {
    sessions = new BacktestSessions({ main: false, terminal });
    stores.set(terminal, sessions);
  }
  return sessions;
}

const PRICING: BacktestPricing<BacktestAccount> = { askOf: ask, floatingOf: floatingResult };

/** Where the trading screens find a symbol's quote: the live ticks, or the backtest account's. */
export function windowQuotes(terminal: TerminalStore): QuoteSources<BacktestAccount> {
  const sessions = backtestOf(terminal);
  return {
    lastTick: (symbol) => terminal.getState().lastTick(symbol),
    // Screens paint a quote at most once a frame.
    subscribeTicks: (symbol, listener) => terminal.getState().subscribeQuoteFrames(symbol, listener),
    account: () => sessions.store.getState().account,
    subscribeAccount: (listener) =>
      sessions.store.subscribe((now, before) => {
        if (now.account !== before.account) listener();
      }),
    pricing: PRICING,
  };
}

/** The backtest account's open positions as the position lists show the live ones. */
export function positionsOf(account: BacktestAccount | null): PositionItem[] {
  return backtestPositions(account, PRICING);
}

/** The backtest account's pending orders as the order lists show the live ones. */
export function ordersOf(account: BacktestAccount | null): PendingOrderItem[] {
  return backtestOrders(account);
}
