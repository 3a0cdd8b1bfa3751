// The report of one backtest account: its statistics, balance curve and closed trades.
import { useMemo } from "react";
import { COLOURS, Card, DASH, Figure, PnlCurve, rText, type CurveTimeLabels } from "../../analytics";
import { CLOSE_REASON_LABELS, backtestStats, balanceCurve, type BacktestAccount } from "../../backtest";
import { formatCrosshairTime, formatTickMark, useTimeContext } from "../../chart";
import { formatPrice, formatReviewMoney } from "../../terminal/numbers";
import { Dialog } from "../../terminal/react/Dialog";
import { GridHead } from "../positions/GridHead";
import { barTimeToDisplay, formatDateTime } from "../../terminal/timeModel";

export interface ReportSource {
  heading: string;
  account: BacktestAccount;
  startTime: number;
  digits: number;
}

export const NO_CLOSED_TRADES = "No closed trades yet. The report fills in as trades close.";

/** The colour of a figure by its sign; none at zero. */
export function signColour(x: number): string | undefined {
  const cents = Math.round(x * 100);
  return cents > 0 ? COLOURS.profit : cents < 0 ? COLOURS.loss : undefined;
}

function Coloured({ x, text }: { x: number; text: string }) {
  const color = signColour(x);
  return <span style={color === undefined ? undefined : { color }}>{text}</span>;
}

/** "∞" when there is gross profit and no loss, "—" when neither. */
export function profitFactorText(pf: number | null, grossProfit: number): string {
  if (pf !== null && Number.isFinite(pf)) return pf.toFixed(2);
  return grossProfit > 0 ? "∞" : DASH;
}

const orDash = (x: number | null) => (x === null ? DASH : formatReviewMoney(x));

export function BacktestReport({ source, onClose }: { source: ReportSource; onClose: () => void }) {
  const { heading, account, startTime, digits } = source;
  const time = useTimeContext();
  // The curve's times are bar times like the table's: read in the display zone as on the chart.
  const timeLabels = useMemo<CurveTimeLabels>(
    () => ({ tick: (t, kind) => formatTickMark(t, kind, time), crosshair: (t) => formatCrosshairTime(t, time) }),
    [time],
  );
  const full = (t: number) => formatDateTime(barTimeToDisplay(t, time), time.hour12);
  const start = account.settings.initialBalance;
  const stats = useMemo(() => backtestStats(start, account.trades), [start, account.trades]);
  const points = useMemo(
    () => balanceCurve(start, account.trades, startTime).slice(1).map((p) => ({ time: p.time, cumulative: p.balance - start })),
    [start, account.trades, startTime],
  );
  const rows = [...account.trades].sort((a, b) => b.exitTime - a.exitTime || b.id - a.id);
  const s = account.settings;
  return (
    <Dialog title={`Backtest report: ${heading}`} closeLabel="Close report" onCancel={onClose} testId="backtest-report" className="bt-report" closeOnBackdrop>
      <p className="bt-report-head">
        Start {formatReviewMoney(s.initialBalance)} · spread {s.spreadPoints} pts · commission {formatReviewMoney(s.commissionPerLot)}/lot
      </p>
      {stats.trades === 0 ? (
        <p className="empty">{NO_CLOSED_TRADES}</p>
      ) : (
        <>
          <div className="an-figures" data-testid="report-figures">
            <Figure label="Net P/L" value={<Coloured x={stats.net} text={formatReviewMoney(stats.net, true)} />} />
            <Figure
              label="Return"
              testId="report-return"
              hint="Net P/L of the starting balance"
              value={<Coloured x={stats.net} text={`${stats.net < 0 ? "−" : "+"}${Math.abs(stats.returnPct * 100).toFixed(2)}%`} />}
            />
            <Figure label="Trades" value={`${stats.trades} (${stats.wins}W / ${stats.losses}L)`} />
            <Figure label="Win rate" testId="report-winrate" value={stats.winRate === null ? DASH : `${(stats.winRate * 100).toFixed(1)}%`} />
            <Figure label="Profit factor" hint="Gross profit ÷ gross loss" value={profitFactorText(stats.profitFactor, stats.grossProfit)} testId="report-pf" />
            <Figure
              label="Avg R"
              hint={`Over ${stats.rTrades} ${stats.rTrades === 1 ? "trade" : "trades"} with a stop-loss when opened`}
              value={stats.avgR === null ? DASH : <Coloured x={stats.avgR} text={rText(stats.avgR)} />}
            />
            <Figure label="Expectancy" hint="Average net per trade" value={stats.expectancy === null ? DASH : formatReviewMoney(stats.expectancy, true)} />
            <Figure
              label="Max drawdown"
              hint="Largest fall of the closed-trade balance from a peak"
              value={`${formatReviewMoney(-stats.maxDrawdown)} (${(stats.maxDrawdownPct * 100).toFixed(1)}%)`}
            />
            <Figure label="Avg win / loss" value={`${orDash(stats.avgWin)} / ${orDash(stats.avgLoss)}`} testId="report-avg" />
            <Figure label="Largest win / loss" value={`${formatReviewMoney(stats.largestWin)} / ${formatReviewMoney(stats.largestLoss)}`} />
            <Figure label="Losing streak" hint="Most losses in a row" value={String(stats.maxConsecutiveLosses)} />
            <Figure label="Commission" value={formatReviewMoney(stats.commission)} />
          </div>
          <Card title="Balance change after each closed trade" testId="report-curve">
            <PnlCurve points={points} timeLabels={timeLabels} />
          </Card>
          <Card title="Closed trades">
            <table className="grid" aria-label="Closed trades" data-testid="report-trades">
              <GridHead
                columns={["#", "Type", "Lots", "Opened", "Entry", "Closed", "Exit", "Result", "R", "Net"]}
                numeric={["Lots", "Opened", "Entry", "Closed", "Exit", "R", "Net"]}
              />
              <tbody>
                {rows.map((t) => (
                  <tr key={t.id}>
                    <td className="id">{t.positionId ?? t.id}</td>
                    <td>{t.side}</td>
                    <td className="num">{t.volume}</td>
                    <td className="num">{full(t.entryTime)}</td>
                    <td className="num">{formatPrice(t.entryPrice, digits)}</td>
                    <td className="num">{full(t.exitTime)}</td>
                    <td className="num">{formatPrice(t.exitPrice, digits)}</td>
                    <td>{CLOSE_REASON_LABELS[t.reason]}</td>
                    <td className="num">{t.r === null ? DASH : rText(t.r)}</td>
                    <td className="num">
                      <Coloured x={t.net} text={formatReviewMoney(t.net, true)} />
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          </Card>
        </>
      )}
    </Dialog>
  );
}
