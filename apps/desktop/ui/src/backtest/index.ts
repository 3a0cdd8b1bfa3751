// The backtest feature as other features see it.
import { replayOf } from "../replay";
import type { TerminalStore } from "../terminal/storeState";
import { BacktestSessions, type SessionJournal } from "./sessions";

export { BacktestSessions, SESSION_TEXTS, type BacktestState, type SessionHead, type UploadState } from "./sessions";
export { inSync, readStoredSession, recordFromCloudForm, summaryFromCloud, type SessionSummary, type StoredSession } from "./sessionRecords";
export { normalizeBacktestRules, type BacktestRules, type BacktestRulesPatch, type BacktestWarnings } from "./rules";
export {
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
  const sessions = new BacktestSessions({
    main: options.main,
    terminal,
    ...(options.main ? { replay: replayOf(terminal) } : {}),
    ...(options.journal === undefined ? {} : { journal: options.journal }),
  });
  stores.set(terminal, sessions);
  return () => {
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
