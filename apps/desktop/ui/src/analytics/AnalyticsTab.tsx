// The dock's Analytics tab: the web service's summary of the live account's closed trades, or in
// backtest mode the running session's, computed here.

import { useEffect, useMemo, useState } from "react";
import { useStore } from "zustand";
import { backtestOf } from "../backtest";
import { useTimeContext } from "../chart";
import { errorText } from "../terminal/errors";
import { useTerminal, useTerminalStore } from "../terminal/react/storeContext";
import { useTradingMode } from "../tradingMode";
import { AnalyticsView, type ViewKey } from "./AnalyticsView";
import { AccountSelect, RangeButtons, rangeStart, useConnectedLogin, useSimulated, type RangeChoice } from "./filters";
import { backtestStatsTrades, tradeSummary } from "./stats";
import { readAnalyticsSummary, shownLocalSummary, type ShownSummary } from "./summaryRecord";
import { analyticsTimeZone, analyticsZoneLabel } from "./zone";

type Range = "30D" | "90D" | "1Y" | "ALL";
export const ANALYTICS_RANGES: readonly RangeChoice<Range>[] = [
  { key: "30D", label: "30D", days: 30 },
  { key: "90D", label: "90D", days: 90 },
  { key: "1Y", label: "1Y", days: 365 },
  { key: "ALL", label: "All", days: null },
];

export const ZONE_TITLE = "Sessions, hours, days and months use this time zone (Settings → time display)";

export const NO_BACKTEST_TRADES = "No closed trades in this backtest session yet.";

type ViewChoice = { view: ViewKey; setView: (view: ViewKey) => void };

export function AnalyticsTab() {
  // The selected view stays when the trading mode flips.
  const [view, setView] = useState<ViewKey>("overview");
  return useTradingMode() === "backtest" ? <BacktestAnalytics view={view} setView={setView} /> : <LiveAnalytics view={view} setView={setView} />;
}

function BacktestAnalytics(choice: ViewChoice) {
  const sessions = backtestOf(useTerminalStore());
  const session = useStore(sessions.store, (s) => s.session);
  const account = useStore(sessions.store, (s) => s.account);
  const offset = useTerminal((s) => s.brokerOffsetSec);
  const time = useTimeContext();
  const zone = analyticsTimeZone(time);
  const symbol = account?.spec.symbol ?? session?.symbol ?? "";
  const summary = useMemo(() => {
    if (session === null || account === null || account.trades.length === 0) return null;
    return shownLocalSummary(tradeSummary(backtestStatsTrades(account.trades, account.settings.initialBalance, symbol, offset), zone));
  }, [session, account, symbol, offset, zone]);
  if (summary === null) {
    return (
      <div className="analytics empty" data-testid="analytics">
        <p>{NO_BACKTEST_TRADES}</p>
      </div>
    );
  }
  const filters = (
    <>
      <span className="tag">Backtest session · {symbol}</span>
      <span className="tag" title={ZONE_TITLE}>
        {analyticsZoneLabel(zone, time)}
      </span>
    </>
  );
  return <AnalyticsView summary={summary} loading={false} filters={filters} time={time} zone={zone} {...choice} />;
}

function LiveAnalytics(choice: ViewChoice) {
  const cloud = useTerminal((s) => s.cloud);
  const signedIn = useTerminal((s) => s.cloudStatus?.connected === true);
  const connected = useConnectedLogin();
  const simulated = useSimulated();
  const time = useTimeContext();
  const zone = analyticsTimeZone(time);
  const [range, setRange] = useState<Range>("90D");
  const [chosen, setChosen] = useState<number | null>(null);
  // The answer to the newest request, kept with what was asked: while a newer one runs the
  // screen keeps showing the last answer, marked as loading.
  const [answer, setAnswer] = useState<{ key: string; summary: ShownSummary | null; error: string | null } | null>(null);
  const asked = chosen ?? connected ?? 0;
  const key = JSON.stringify([signedIn, range, asked, zone]);

  useEffect(() => {
    if (cloud === null) return;
    let live = true;
    const days = ANALYTICS_RANGES.find((r) => r.key === range)?.days ?? null;
    cloud
      .analyticsSummary({ from: rangeStart(days, Date.now()), ...(asked !== 0 ? { account: asked } : {}), tz: zone })
      .then(readAnalyticsSummary)
      .then(
        (s) => live && setAnswer({ key, summary: s, error: null }),
        (e: unknown) => live && setAnswer({ key, summary: null, error: errorText(e) }),
      );
    return () => {
      live = false;
    };
  }, [cloud, key, range, asked, zone]);

  const loading = cloud !== null && answer?.key !== key;
  const summary = answer?.summary ?? null;
  const error = loading ? null : (answer?.error ?? null);

  if (summary === null) {
    return (
      <div className="analytics empty" data-testid="analytics">
        <p>
          {loading ? "Loading analytics…" : (error ?? "No analytics yet.")}
          {!signedIn && !loading && (
            <>
              {" "}
              Use <b>Cloud sign in</b> in the top bar; closed trades then sync automatically.
            </>
          )}
        </p>
      </div>
    );
  }
  const showAccounts = summary.accounts.length > 1 || asked !== 0;
  const filters = (
    <>
      {simulated && <span className="tag">Simulated data</span>}
      {summary.breakdowns !== null && (
        <span className="tag" title={ZONE_TITLE}>
          {analyticsZoneLabel(zone, time)}
        </span>
      )}
      {showAccounts && (
        <AccountSelect asked={asked} accounts={summary.accounts.map((a) => ({ login: a.login, extra: ` (${a.trades})` }))} onChange={setChosen} />
      )}
      <RangeButtons choices={ANALYTICS_RANGES} value={range} onChange={setRange} />
    </>
  );
  return <AnalyticsView summary={summary} loading={loading} filters={filters} time={time} zone={zone} {...choice} />;
}
