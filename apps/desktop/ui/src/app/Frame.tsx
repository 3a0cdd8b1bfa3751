import { useCallback, useEffect, useRef, useState, type KeyboardEvent, type PointerEvent, type ReactNode } from "react";
import { CloudAccountControl } from "../account";
import { useStore } from "zustand";
import { useFirstRunSetup } from "../setup/firstRun";
// In the first bundle: on a first run it opens by itself.
import { Mt5SetupDialog } from "../setup/Mt5SetupDialog";
import { dailyDrawdownText } from "../terminal/accountTexts";
import { errorText } from "../terminal/errors";
import { formatDollars, formatReviewMoney } from "../terminal/numbers";
import { MOCK_KIND } from "../terminal/mock/mockTransport";
import {
  DOCK_KEY_STEP,
  DOCK_MIN_HEIGHT,
  clampDockHeight,
  readDockLayout,
  storeDockLayout,
  type DockLayout,
} from "../terminal/dockLayout";
import { bridgeLive } from "../terminal/store";
import { formatBrokerClock, formatDateTime, utcToDisplay } from "../terminal/timeModel";
import { DOCK_TABS, DOCK_TAB_LABELS, type DockTab } from "../terminal/windows";
import { AlertsPanel } from "./AlertsViews";
import { openPanel } from "../terminal/openWindows";
import { onFirstUse } from "./deferred";
import { HistoryTools } from "./positions/HistoryTools";
import { PendingTools } from "./positions/PendingTools";
import { PositionsTable } from "./positions/PositionsTable";
import { PositionsTools } from "./positions/PositionsTools";
import { useListedOrders, useListedPositions } from "./positions/positionHooks";
import { BacktestHistoryTable, BacktestHistoryTools, useBacktestTradeCount } from "./positions/BacktestHistory";
import { useAlerts, useTerminal, useTerminalCalm, useTerminalStore } from "../terminal/react/storeContext";
import { BacktestDisciplineForm, BacktestRiskForm, RuleWarningsButton, backtestOf, equity as backtestEquity, openProfit } from "../backtest";
import { replayOf } from "../replay";
import { sendBacktestRules, useTradingMode } from "../tradingMode";
import { sharedDrawingCount, useTimeContext } from "../chart";

// What the first view can do without: see ./deferred.
const RiskRulesForm = onFirstUse(() => import("../rules/RiskRulesForm").then((m) => m.RiskRulesForm));
const DisciplineForm = onFirstUse(() => import("../rules/DisciplineForm").then((m) => m.DisciplineForm));
const HistoryTable = onFirstUse(() => import("./positions/HistoryTable").then((m) => m.HistoryTable));
const PendingTable = onFirstUse(() => import("./positions/PendingTable").then((m) => m.PendingTable));
const CalendarPanel = onFirstUse(() => import("../calendar/CalendarPanel").then((m) => m.CalendarPanel));
const CommunityTab = onFirstUse(() => import("../community/CommunityTab").then((m) => m.CommunityTab));
const AnalyticsTab = onFirstUse(() => import("../analytics/AnalyticsTab").then((m) => m.AnalyticsTab));
const JournalTab = onFirstUse(() => import("../journal/JournalTab").then((m) => m.JournalTab));
const SessionsPanel = onFirstUse(() => import("./backtest/SessionsPanel").then((m) => m.SessionsPanel));

// ---- top bar -------------------------------------------------------------------------------------

const STALE_FIGURE_TITLE = "MT5 BridgeEA is not connected: the last figures received";
const RULES_UNREAD_BADGE = "Risk Guard rules could not be read";
/** Before the first account update of a session nothing here knows whether the account is locked. */
export const GUARD_WAITING_BADGE = "Risk Guard waiting for MT5";
const GUARD_WAITING_TITLE = "Risk Guard is waiting for the first account update from MT5. A lock already in force stays in force.";

function Figure({ label, value, testId, stale, color }: { label: string; value: string; testId: string; stale: boolean; color?: string | undefined }) {
  return (
    <div className={stale ? "figure stale" : "figure"} title={stale ? STALE_FIGURE_TITLE : undefined}>
      <span className="label">{label}</span>
      <span className="value num" data-testid={testId} data-stale={stale ? "true" : undefined} style={color === undefined ? undefined : { color }}>
        {value}
      </span>
    </div>
  );
}

/** Rules the program did not give: the screens follow the defaults, and say why. */
function RulesBadge() {
  const riskError = useTerminal((s) => s.riskRulesError);
  const disciplineError = useTerminal((s) => s.disciplineRulesError);
  const errors = [riskError, disciplineError].filter((e): e is string => e !== null);
  if (errors.length === 0) return null;
  return (
    <span className="badge warn" data-testid="rules-badge" title={errors.join(" · ")}>
      {RULES_UNREAD_BADGE}
    </span>
  );
}

export function RiskBadges() {
  // The drawdown follows every quote: drawn at the calm beat. A lock shows at once, as the banner does.
  const account = useTerminalCalm((s) => s.account);
  const lock = useTerminal((s) => (s.account?.risk.isLocked === true ? (s.account.risk.lockReason ?? "LOCKED") : null));
  const time = useTimeContext();
  const live = useTerminal(bridgeLive);
  if (lock !== null) {
    return (
      <span className="badge danger" data-testid="risk-badge">
        {lock}
      </span>
    );
  }
  if (!account) {
    return live ? (
      <span className="badge guard" data-testid="risk-badge">
        Risk Guard Active
      </span>
    ) : (
      <span className="badge" data-testid="risk-badge" title={GUARD_WAITING_TITLE}>
        {GUARD_WAITING_BADGE}
      </span>
    );
  }
  const { risk } = account;
  return (
    <>
      <span className="badge guard num" data-testid="risk-badge">
        {dailyDrawdownText(risk)}
      </span>
      {risk.pausedUntil !== undefined && (
        <span
          className="badge warn"
          title="Risk Guard pauses new trades after a losing streak. Closing and managing open trades still works."
        >
          {risk.lossStreak} losses in a row · new trades paused until {formatBrokerClock(risk.pausedUntil, time)}
        </span>
      )}
    </>
  );
}

/** Live trades the MT5 account; Backtest opens the replay's start picker on the main chart. */
function TradingModeSwitch() {
  const replay = replayOf(useTerminalStore());
  const backtest = useTradingMode() === "backtest";
  return (
    <div className="segmented mode" role="group" aria-label="Trading mode">
      <button type="button" aria-pressed={!backtest} title="Trade your live MT5 account" onClick={() => backtest && replay.exit()}>
        Live
      </button>
      <button
        type="button"
        aria-pressed={backtest}
        title="Replay history and trade it with a backtest account. Your live account is never touched."
        onClick={() => !backtest && replay.openPicker()}
      >
        Backtest
      </button>
    </div>
  );
}

export function TopBar() {
  const status = useTerminal((s) => s.bridgeStatus);
  const accountLogin = useTerminal((s) => s.account?.login ?? null);
  // The account's figures follow every quote: drawn at the calm beat (see terminal/calm).
  const account = useTerminalCalm((s) => s.account);
  const simulated = useTerminal((s) => s.transport?.kind === MOCK_KIND);
  // Figures kept from before the Expert Advisor went away are not the account's now.
  const stale = useTerminal((s) => s.account !== null && !bridgeLive(s));
  const login = status.accountLogin ?? accountLogin;
  const mode = useTradingMode();
  const [setupOpen, setSetupOpen] = useState(false);
  const openSetup = useCallback(() => setSetupOpen(true), []);
  useFirstRunSetup(openSetup);
  return (
    <header className={mode === "backtest" ? "topbar vn-topbar--backtest" : "topbar"}>
      <div className="topbar-left">
        <img className="wordmark" src="./wordmark.svg" alt="Varnello" width={112} height={24} />
        {status.mt5Connected ? (
          <button type="button" className="badge ok" title="MT5 connection" data-testid="connection-badge" onClick={openSetup}>
            {login !== null ? `MT5 #${login}` : "Connected"}
          </button>
        ) : (
          <button type="button" className="badge alert" title="Connect MetaTrader 5" data-testid="connection-badge" onClick={openSetup}>
            Connect MT5
          </button>
        )}
        {simulated && (
          <span className="badge sim" data-testid="simulator-mode">
            Simulator Mode
          </span>
        )}
        <TradingModeSwitch />
      </div>
      <div className="topbar-right">
        <button
          type="button"
          className="icon"
          aria-label="Settings: MT5 connection"
          title="Settings: MT5 connection"
          data-testid="setup-settings"
          onClick={openSetup}
        >
          ⚙
        </button>
        <CloudAccountControl />
        {mode === "backtest" ? (
          <BacktestFigures />
        ) : (
          <>
            <Figure label="Balance" value={formatDollars(account?.balance ?? 0)} testId="balance" stale={stale} />
            <Figure label="Equity" value={formatDollars(account?.equity ?? 0)} testId="equity" stale={stale} />
            <Figure label="Free Margin" value={formatDollars(account?.freeMargin ?? 0)} testId="free-margin" stale={stale} />
            <RiskBadges />
            <RulesBadge />
          </>
        )}
      </div>
      {setupOpen && <Mt5SetupDialog onClose={() => setSetupOpen(false)} />}
    </header>
  );
}

// ---- dock --------------------------------------------------------------------------------------------

export function useTabTitle(tab: DockTab): string {
  // The counts of what the lists show: the backtest account's in backtest mode.
  const positions = useListedPositions().length;
  const pending = useListedOrders().length;
  const liveHistory = useTerminal((s) => s.tradeHistory.length);
  const backtestHistory = useBacktestTradeCount();
  const history = useTradingMode() === "backtest" ? backtestHistory : liveHistory;
  const activeAlerts = useAlerts((s) => s.items.filter((a) => a.active).length);
  const label = DOCK_TAB_LABELS[tab];
  switch (tab) {
    case "POSITIONS":
      return `${label} (${positions})`;
    case "PENDING":
      return `${label} (${pending})`;
    case "HISTORY":
      return `${label} (${history})`;
    case "ALERTS":
      return activeAlerts > 0 ? `${label} (${activeAlerts})` : label;
    default:
      return label;
  }
}

function TabButton({ tab, selected, onSelect }: { tab: DockTab; selected: boolean; onSelect: () => void }) {
  const title = useTabTitle(tab);
  return (
    <button type="button" role="tab" aria-selected={selected} className="tab" data-testid={`tab-${tab}`} onClick={onSelect}>
      {title}
    </button>
  );
}

/** The Community tab with what it shows of the chart: the drawings shared here and the display time. */
function CommunityDock() {
  const shared = useTerminal((s) => sharedDrawingCount(s.drawings));
  const time = useTimeContext();
  const formatTime = useCallback(
    (iso: string) => {
      const ms = Date.parse(iso);
      return Number.isNaN(ms) ? iso : formatDateTime(utcToDisplay(Math.floor(ms / 1000), time), time.hour12);
    },
    [time],
  );
  return <CommunityTab sharedDrawings={shared} formatTime={formatTime} />;
}

/** The live account's rules; in backtest mode, in any window, the backtest session's own. */
function RulesTab({ form }: { form: "risk" | "discipline" }) {
  const mode = useTradingMode();
  const backtest = backtestOf(useTerminalStore());
  const rules = useStore(backtest.store, (b) => b.rules);
  const symbol = useStore(backtest.store, (b) => b.session?.symbol ?? null);
  if (mode === "live") return form === "risk" ? <RiskRulesForm /> : <DisciplineForm />;
  const Form = form === "risk" ? BacktestRiskForm : BacktestDisciplineForm;
  return <Form rules={rules} symbol={symbol} save={sendBacktestRules} />;
}

const LIVE_KEEPS_RUNNING = "Your live MT5 account keeps running at the broker while you backtest. Switch to Live to manage it.";

/** In backtest mode the top bar speaks of the backtest account, and of the live one only in a badge. */
function BacktestFigures() {
  const backtest = backtestOf(useTerminalStore());
  const account = useStore(backtest.store, (b) => b.account);
  const warnings = useStore(backtest.store, (b) => b.warnings);
  const live = useTerminal((s) => s.positions.length);
  const connected = useTerminal((s) => s.bridgeStatus.mt5Connected);
  const open = account === null ? null : openProfit(account);
  const openColor = open === null || Math.round(open * 100) === 0 ? undefined : open < 0 ? "#f87171" : "#4ade80";
  return (
    <>
      <Figure label="Backtest balance" value={account === null ? "—" : formatReviewMoney(account.balance)} testId="backtest-balance" stale={false} />
      <Figure label="Equity" value={account === null ? "—" : formatReviewMoney(backtestEquity(account))} testId="backtest-equity" stale={false} />
      <Figure label="Open P/L" value={open === null ? "—" : formatReviewMoney(open, true)} testId="backtest-open" stale={false} color={openColor} />
      <span className={connected ? "badge ok" : "badge alert"} title={LIVE_KEEPS_RUNNING} data-testid="live-while-backtesting">
        Live: {live} open {live === 1 ? "position" : "positions"}
      </span>
      <RuleWarningsButton warnings={warnings} />
    </>
  );
}

export function TabContent({ tab }: { tab: DockTab }): ReactNode {
  switch (tab) {
    case "POSITIONS":
      return <PositionsTable />;
    case "PENDING":
      return <PendingTable />;
    case "HISTORY":
      return <HistoryTab />;
    case "ALERTS":
      return <AlertsPanel />;
    case "RISK_RULES":
      return <RulesTab form="risk" />;
    case "DISCIPLINE":
      return <RulesTab form="discipline" />;
    case "CALENDAR":
      return <CalendarPanel />;
    case "COMMUNITY":
      return <CommunityDock />;
    case "ANALYTICS":
      return <AnalyticsTab />;
    case "JOURNAL":
      return <JournalTab />;
  }
}

/** The live account's deals; in backtest mode the session's closed trades. */
function HistoryTab() {
  return useTradingMode() === "backtest" ? <BacktestHistoryTable /> : <HistoryTable />;
}

function HistoryToolsOfMode() {
  return useTradingMode() === "backtest" ? <BacktestHistoryTools /> : <HistoryTools />;
}

export function TabTools({ tab }: { tab: DockTab }): ReactNode {
  if (tab === "POSITIONS") return <PositionsTools />;
  if (tab === "PENDING") return <PendingTools />;
  if (tab === "HISTORY") return <HistoryToolsOfMode />;
  return null;
}

/** The dock's own tab in backtest mode: the sessions panel, which no other window shows. */
export const SESSIONS_TAB = "SESSIONS";
const SESSIONS_LABEL = "Backtest Sessions";
type DockView = DockTab | typeof SESSIONS_TAB;

export function Dock() {
  const backtest = useTradingMode() === "backtest";
  const [tab, setTab] = useState<DockView>(backtest ? SESSIONS_TAB : "POSITIONS");
  // Entering backtest mode shows its sessions; leaving it while they show goes back to the positions.
  const [modeSeen, setModeSeen] = useState(backtest);
  if (modeSeen !== backtest) {
    setModeSeen(backtest);
    if (backtest) setTab(SESSIONS_TAB);
    else if (tab === SESSIONS_TAB) setTab("POSITIONS");
  }
  const [layout, setLayout] = useState<DockLayout>(readDockLayout);
  const [windowHeight, setWindowHeight] = useState(() => window.innerHeight);
  const [failure, setFailure] = useState<string | null>(null);
  const drag = useRef<{ startY: number; startHeight: number } | null>(null);
  const height = clampDockHeight(layout.height, windowHeight);

  useEffect(() => {
    const onResize = () => setWindowHeight(window.innerHeight);
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);

  const update = useCallback((next: DockLayout, persist: boolean) => {
    setLayout(next);
    if (persist) storeDockLayout(next);
  }, []);

  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    e.currentTarget.setPointerCapture(e.pointerId);
    const start = layout.collapsed ? DOCK_MIN_HEIGHT : height;
    if (layout.collapsed) update({ height: start, collapsed: false }, false);
    drag.current = { startY: e.clientY, startHeight: start };
  };
  const onPointerMove = (e: PointerEvent<HTMLDivElement>) => {
    if (!drag.current) return;
    const next = clampDockHeight(drag.current.startHeight + drag.current.startY - e.clientY, window.innerHeight);
    update({ height: next, collapsed: false }, false);
  };
  const onPointerUp = () => {
    if (!drag.current) return;
    drag.current = null;
    storeDockLayout({ height, collapsed: false });
  };
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key === "ArrowUp" || e.key === "ArrowDown") {
      e.preventDefault();
      const next = clampDockHeight(height + (e.key === "ArrowUp" ? DOCK_KEY_STEP : -DOCK_KEY_STEP), window.innerHeight);
      update({ height: next, collapsed: false }, true);
    } else if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      update({ height, collapsed: !layout.collapsed }, true);
    }
  };

  const select = (next: DockView) => {
    setTab(next);
    if (layout.collapsed) update({ height, collapsed: false }, true);
  };

  return (
    <section className="dock" aria-label="Trading dock" style={{ height: layout.collapsed ? undefined : height }}>
      <div
        className="dock-handle"
        role="separator"
        aria-orientation="horizontal"
        aria-label="Resize trading dock (double-click to collapse)"
        aria-valuenow={height}
        tabIndex={0}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
        onDoubleClick={() => update({ height, collapsed: !layout.collapsed }, true)}
        onKeyDown={onKeyDown}
      />
      <div className="dock-bar">
        <div className="tabs" role="tablist">
          {backtest && (
            <button type="button" role="tab" aria-selected={tab === SESSIONS_TAB} className="tab" data-testid={`tab-${SESSIONS_TAB}`} onClick={() => select(SESSIONS_TAB)}>
              {SESSIONS_LABEL}
            </button>
          )}
          {DOCK_TABS.map((t) => (
            <TabButton key={t} tab={t} selected={t === tab} onSelect={() => select(t)} />
          ))}
        </div>
        <div className="dock-tools">
          {tab !== SESSIONS_TAB && <TabTools tab={tab} />}
          {failure !== null && <span className="error">{failure}</span>}
          {tab !== SESSIONS_TAB && (
          <button
            type="button"
            className="icon"
            aria-label={`Open ${DOCK_TAB_LABELS[tab]} in a new window`}
            title={`Open ${DOCK_TAB_LABELS[tab]} in a new window`}
            onClick={() => {
              setFailure(null);
              openPanel(tab).catch((e: unknown) => setFailure(errorText(e)));
            }}
          >
            ↗
          </button>
          )}
          <button
            type="button"
            className="icon"
            aria-label={layout.collapsed ? "Expand panel" : "Collapse panel"}
            title={layout.collapsed ? "Expand panel" : "Collapse panel"}
            onClick={() => update({ height, collapsed: !layout.collapsed }, true)}
          >
            {layout.collapsed ? "▴" : "▾"}
          </button>
        </div>
      </div>
      {!layout.collapsed && (
        <div className="dock-content" role="tabpanel">
          {tab === SESSIONS_TAB ? <SessionsPanel /> : <TabContent tab={tab} />}
        </div>
      )}
    </section>
  );
}
