// The analytics screen's views over one summary: the performance overview, the four breakdown
// views and the month calendar.

import { useState, type ReactNode } from "react";
import type { TimeContext } from "../terminal/timeModel";
import {
  COLOURS,
  DASH,
  compactMoney,
  heldTime,
  hourLabel,
  hourRange,
  money,
  monthLabel,
  percent,
  plural,
  pnlColour,
  rScale,
  rText,
  signedMoney,
  weekdayName,
  xOfY,
} from "./format";
import { PnlCurve } from "./PnlCurve";
import type { CalendarDay, StatsBucket, TradeBreakdowns, TradeOutcomes } from "./stats";
import type { ShownSummary } from "./summaryRecord";
import { todayKey } from "./calendarMonths";
import { CalendarView } from "./CalendarView";

export const VIEWS = [
  ["overview", "Performance"],
  ["sessions", "Sessions"],
  ["hours", "Time of day"],
  ["weekdays", "Weekdays"],
  ["months", "Months"],
  ["calendar", "Calendar"],
] as const;
export type ViewKey = (typeof VIEWS)[number][0];

export const NO_TRADES_TEXT = "No closed trades in this range.";
const NEEDS_UPDATE_TITLE = "The cloud server needs updating for this view";

export const SESSION_LABELS: Readonly<Record<string, { label: string; hint: string }>> = {
  asia: { label: "Asia", hint: "Tokyo 09:00–18:00" },
  london: { label: "London", hint: "London 08:00–17:00, before New York opens" },
  overlap: { label: "London + NY", hint: "London and New York both open" },
  newyork: { label: "New York", hint: "New York 08:00–17:00, after London closes" },
  offhours: { label: "Off-hours", hint: "No major centre open" },
};

// ---- figures and cards ---------------------------------------------------------------------------

export function Figure({ label, value, sub, hint, testId }: { label: string; value: ReactNode; sub?: ReactNode; hint?: string; testId?: string }) {
  return (
    <div className="an-figure" title={hint}>
      <span className="label">{label}</span>
      <span className="value num" data-testid={testId}>
        {value}
      </span>
      {sub !== undefined && <span className="sub">{sub}</span>}
    </div>
  );
}

export function Card({ title, hint, children, testId }: { title: string; hint?: string; children: ReactNode; testId?: string }) {
  return (
    <section className="an-card" data-testid={testId}>
      <header>
        <h3>{title}</h3>
        {hint !== undefined && <span className="hint">{hint}</span>}
      </header>
      {children}
    </section>
  );
}

const fixed1 = (x: number) => `${x.toFixed(1)}%`;

/** Label, value and the label's title, one row each. */
type RowList = [string, string, (string | undefined)?][];

function Rows({ rows }: { rows: RowList }) {
  return (
    <dl className="an-rows">
      {rows.map(([k, v, t]) => (
        <div key={k} title={t}>
          <dt>{k}</dt>
          <dd className="num">{v}</dd>
        </div>
      ))}
    </dl>
  );
}

/** The fill of the profit-factor ring: a third of the way round is a profit factor of 1. */
export function profitFactorFill(pf: number): number {
  return Math.min(Math.max(pf, 0) / 3, 1);
}

function ProfitFactorRing({ pf }: { pf: number }) {
  const r = 26;
  const c = 2 * Math.PI * r;
  const fill = profitFactorFill(pf);
  const tickAngle = (2 * Math.PI) / 3 - Math.PI / 2;
  return (
    <svg width={64} height={64} viewBox="0 0 64 64" className="pf-ring" data-testid="pf-ring" data-fill={fill.toFixed(2)}>
      <circle cx={32} cy={32} r={r} fill="none" stroke="rgba(140,155,179,0.2)" strokeWidth={6} />
      <circle
        cx={32}
        cy={32}
        r={r}
        fill="none"
        stroke={pf >= 1 ? COLOURS.profit : COLOURS.loss}
        strokeWidth={6}
        strokeDasharray={`${fill * c} ${c}`}
        transform="rotate(-90 32 32)"
      />
      <line x1={32 + (r - 5) * Math.cos(tickAngle)} y1={32 + (r - 5) * Math.sin(tickAngle)} x2={32 + (r + 5) * Math.cos(tickAngle)} y2={32 + (r + 5) * Math.sin(tickAngle)} stroke="#8c9bb3" strokeWidth={1.5} />
    </svg>
  );
}

function SideRing({ buy, sell }: { buy: number; sell: number }) {
  const r = 34;
  const c = 2 * Math.PI * r;
  const total = buy + sell;
  const gap = buy > 0 && sell > 0 ? 2 : 0;
  const buyLen = total === 0 ? 0 : Math.max(0, (buy / total) * c - gap);
  const sellLen = total === 0 ? 0 : Math.max(0, (sell / total) * c - gap);
  return (
    <svg width={96} height={96} viewBox="0 0 96 96" role="img" aria-label={`Buy ${buy} trades, sell ${sell} trades`}>
      <g transform="rotate(-90 48 48)">
        {buy > 0 && (
          <circle cx={48} cy={48} r={r} fill="none" stroke={COLOURS.buy} strokeWidth={14} strokeDasharray={`${buyLen} ${c}`} strokeDashoffset={-gap / 2}>
            <title>{`Buy: ${buy} trades`}</title>
          </circle>
        )}
        {sell > 0 && (
          <circle cx={48} cy={48} r={r} fill="none" stroke={COLOURS.sell} strokeWidth={14} strokeDasharray={`${sellLen} ${c}`} strokeDashoffset={-((buy / total) * c + gap / 2)}>
            <title>{`Sell: ${sell} trades`}</title>
          </circle>
        )}
      </g>
    </svg>
  );
}

function pctOf(x: number, total: number): string {
  return total > 0 ? ` (${((x / total) * 100).toFixed(1)}%)` : "";
}

function OutcomeCard({ s, o, winners }: { s: ShownSummary; o: TradeOutcomes; winners: boolean }) {
  const side = winners ? o.winners : o.losers;
  const total = s.tradeCount;
  const usdPct = (usd: number, pct: number) => (side.count === 0 ? DASH : `${signedMoney(usd)} · ${side.pctTrades > 0 ? percent(pct) : DASH}`);
  const pctTitle = side.pctTrades < side.count ? `Return on balance over ${xOfY(side.pctTrades, side.count)} trades with a synced balance` : undefined;
  const rows: RowList = [
    [winners ? "Total winners" : "Total losers", `${side.count}${pctOf(side.count, total)}`],
    [winners ? "Best win" : "Worst loss", usdPct(side.bestUsd, side.bestPct), pctTitle],
    [winners ? "Average win" : "Average loss", usdPct(side.avgUsd, side.avgPct), pctTitle],
    ["Average duration", heldTime(side.avgHoldSeconds), "Open to close"],
    [winners ? "Max consecutive wins" : "Max consecutive losses", String(side.maxStreak), "In close order; a breakeven trade ends a streak"],
    [winners ? "Avg consecutive wins" : "Avg consecutive losses", side.avgStreak === 0 ? DASH : side.avgStreak.toFixed(1)],
  ];
  return (
    <Card title={winners ? "Winners" : "Losers"} testId={winners ? "an-winners" : "an-losers"}>
      <Rows rows={rows} />
    </Card>
  );
}

function bestAndWeakest(buckets: readonly StatsBucket[]): { best: StatsBucket | null; weakest: StatsBucket | null } {
  const traded = buckets.filter((b) => b.trades > 0).sort((a, b) => b.netPnl - a.netPnl);
  return { best: traded[0] ?? null, weakest: traded.length > 1 ? (traded[traded.length - 1] ?? null) : null };
}

function BucketCell({ b, name }: { b: StatsBucket | null; name: (key: string) => string }) {
  if (b === null) return <td>{DASH}</td>;
  return (
    <td>
      {name(b.key)} <span style={{ color: pnlColour(b.netPnl) }}>{signedMoney(b.netPnl)}</span>{" "}
      <span className="muted">
        · {plural(b.trades, "trade")} · {Math.round(b.winRatePct)}% win
      </span>
    </td>
  );
}

function PerformanceView({ s, time, onView }: { s: ShownSummary; time: TimeContext; onView: (v: ViewKey) => void }) {
  const bd = s.breakdowns;
  const overall = bd?.overall ?? null;
  const outcomes = bd?.outcomes ?? null;
  const returnTrades = overall?.returnTrades ?? 0;
  const rTrades = overall?.rTrades ?? 0;
  const maxAvg = Math.max(Math.abs(s.averageWin), Math.abs(s.averageLoss), 0);
  const barWidth = (x: number) => `${maxAvg > 0 ? (Math.abs(x) / maxAvg) * 100 : 0}%`;
  const symbols = Object.entries(s.pnlBySymbol)
    .sort((a, b) => b[1] - a[1])
    .slice(0, 8);
  const symbolMax = Math.max(1, ...symbols.map(([, v]) => Math.abs(v)));
  const sides = bd?.sides ?? [];
  const buy = sides.find((b) => b.key === "BUY");
  const sell = sides.find((b) => b.key === "SELL");
  return (
    <div className="an-performance">
      <Card title="Profit and loss" hint="Cumulative, after each closed trade" testId="an-pnl">
        <div className="an-figures">
          <Figure
            label="Net P&L"
            value={<span style={{ color: pnlColour(s.netPnl) }}>{signedMoney(s.netPnl)}</span>}
            testId="an-net"
            sub={overall !== null && returnTrades > 0 ? percent(overall.returnPct) : undefined}
            hint={returnTrades > 0 && returnTrades < s.tradeCount ? `Return on balance over ${xOfY(returnTrades, s.tradeCount)} trades` : "Sum of each trade’s return on the balance before it"}
          />
          {outcomes !== null && outcomes.endBalance > 0 && (
            <Figure
              label="Account balance"
              value={money(outcomes.endBalance)}
              sub={outcomes.startBalance > 0 ? `from ${money(outcomes.startBalance)}` : undefined}
              hint="Balance after the last trade in range"
            />
          )}
          <Figure label="Win rate" value={`${s.winRatePct.toFixed(1)}%`} testId="an-winrate" />
          <Figure
            label="Total trades"
            value={s.tradeCount.toLocaleString()}
            testId="an-trades"
            sub={outcomes !== null ? `${outcomes.winners.count}W / ${outcomes.losers.count}L` : undefined}
          />
          {outcomes !== null && <Figure label="Breakeven" value={String(outcomes.breakevens)} hint="Trades that closed at exactly $0.00 net" />}
          <Figure label="Max drawdown" value={money(s.maxDrawdownUsd)} hint="Largest fall from a peak of cumulative P&L" testId="an-drawdown" />
        </div>
        {s.tradeCount === 0 ? <p className="empty">{NO_TRADES_TEXT}</p> : <PnlCurve points={s.equityCurve} />}
      </Card>
      <div className="an-tiles">
        <Card title="Risk to reward">
          <Figure
            label="Average R"
            value={overall !== null && rTrades > 0 ? rText(overall.avgR) : DASH}
            hint={rTrades > 0 && rTrades < s.tradeCount ? `Price move over initial risk, over ${xOfY(rTrades, s.tradeCount)} trades with a stop loss` : "Price move over initial risk"}
          />
          <Figure label="Max R" value={rTrades > 0 && outcomes !== null ? rText(outcomes.maxR) : DASH} hint="Best single trade in R" />
          <p className="muted">
            Avg win : avg loss {overall !== null && overall.payoffRatio > 0 ? `${overall.payoffRatio.toFixed(2)} : 1` : DASH}
          </p>
        </Card>
        <Card title="Expectancy">
          <Figure label="Expectancy" value={signedMoney(s.expectancy)} hint="Average net result per trade" testId="an-expectancy" />
          <div className="an-bars">
            <div className="an-bar" title={`Average win ${money(s.averageWin)}`}>
              <span style={{ width: barWidth(s.averageWin), background: COLOURS.profit }} />
              <em>Avg win {money(s.averageWin)}</em>
            </div>
            <div className="an-bar" title={`Average loss ${money(-Math.abs(s.averageLoss))}`}>
              <span style={{ width: barWidth(s.averageLoss), background: COLOURS.loss }} />
              <em>Avg loss {money(-Math.abs(s.averageLoss))}</em>
            </div>
          </div>
        </Card>
        <Card title="Profit factor">
          <div className="an-pf">
            <Figure label="Profit factor" value={s.profitFactor > 0 ? s.profitFactor.toFixed(2) : DASH} hint="Gross profit over gross loss; above 1.00 is profitable" />
            <ProfitFactorRing pf={s.profitFactor} />
          </div>
        </Card>
      </div>
      {outcomes !== null && (
        <div className="an-pair" aria-label="Winners and losers">
          <OutcomeCard s={s} o={outcomes} winners />
          <OutcomeCard s={s} o={outcomes} winners={false} />
        </div>
      )}
      {buy !== undefined && sell !== undefined && (
        <Card title="Performance by side" hint="Buy and sell trades compared">
          <div className="an-sides">
            <div>
              <h4>Share of trades</h4>
              <SideRing buy={buy.trades} sell={sell.trades} />
              <ul className="legend">
                {[buy, sell].map((b) => (
                  <li key={b.key} style={{ color: b.key === "BUY" ? COLOURS.buy : COLOURS.sell }}>
                    {b.key === "BUY" ? "Buy" : "Sell"} {s.tradeCount > 0 ? ((b.trades / s.tradeCount) * 100).toFixed(1) : "0.0"}% · {b.trades} trades
                  </li>
                ))}
              </ul>
            </div>
            <table className="an-table">
              <caption>Buy vs sell</caption>
              <thead>
                <tr>
                  <th />
                  <th>Buy</th>
                  <th>Sell</th>
                </tr>
              </thead>
              <tbody>
                {(
                  [
                    ["Trades", (b: StatsBucket) => String(b.trades)],
                    ["Win rate", (b: StatsBucket) => fixed1(b.winRatePct)],
                    ["Net P&L", (b: StatsBucket) => signedMoney(b.netPnl)],
                    ["Avg R", (b: StatsBucket) => (b.rTrades > 0 ? rText(b.avgR) : DASH)],
                    ["Profit factor", (b: StatsBucket) => (b.profitFactor > 0 ? b.profitFactor.toFixed(2) : DASH)],
                    ["Avg win / loss", (b: StatsBucket) => `${b.wins > 0 ? money(b.averageWin) : DASH} / ${b.losses > 0 ? money(b.averageLoss) : DASH}`],
                  ] as const
                ).map(([label, cell]) => (
                  <tr key={label}>
                    <th>{label}</th>
                    <td>{buy.trades > 0 ? cell(buy) : DASH}</td>
                    <td>{sell.trades > 0 ? cell(sell) : DASH}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        </Card>
      )}
      {bd !== null && s.tradeCount > 0 && (
        <Card title="When you trade best" hint="Highest and lowest net P&L; the tabs above have every group">
          <table className="an-table">
            <thead>
              <tr>
                <th>By</th>
                <th>Best</th>
                <th>Weakest</th>
                <th />
              </tr>
            </thead>
            <tbody>
              {(
                [
                  ["Session", "By open time. Asia = Tokyo 09–18, London 08–17, New York 08–17 local; London + NY = both open", bd.sessions, (k: string) => SESSION_LABELS[k]?.label ?? k, "sessions", "Sessions"],
                  ["Hour", "By the hour each trade was opened", bd.hours, (k: string) => hourRange(Number(k), time.hour12), "hours", "Time of day"],
                  ["Weekday", undefined, bd.weekdays, weekdayName, "weekdays", "Weekdays"],
                  ["Month", undefined, bd.months, (k: string) => monthLabel(k), "months", "Months"],
                ] as const
              ).map(([label, hint, buckets, name, view, link]) => {
                const { best, weakest } = bestAndWeakest(buckets);
                return (
                  <tr key={label}>
                    <th title={hint}>{label}</th>
                    <BucketCell b={best} name={name} />
                    <BucketCell b={weakest} name={name} />
                    <td>
                      <button type="button" className="link" onClick={() => onView(view)}>
                        {link}
                      </button>
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </Card>
      )}
      <div className="an-pair" aria-label="Symbols and frequency">
        <Card title="Net P&L by symbol">
          <ul className="an-symbols">
            {symbols.map(([symbol, v]) => (
              <li key={symbol} title={`${symbol}: ${signedMoney(v)}`}>
                <span className="sym">{symbol}</span>
                <span className="track">
                  <span
                    className="fill"
                    style={{
                      width: `${(Math.abs(v) / symbolMax) * 50}%`,
                      [v >= 0 ? "left" : "right"]: "50%",
                      background: v >= 0 ? COLOURS.profit : COLOURS.loss,
                    }}
                  />
                </span>
                <span className="num">{signedMoney(v)}</span>
              </li>
            ))}
          </ul>
        </Card>
        <Card title="Trade frequency">
          {bd === null ? <p className="muted">Needs the updated cloud server.</p> : <FrequencyList bd={bd} trades={s.tradeCount} hour12={time.hour12} />}
          <p className="muted" title="Trades opened within 5 minutes of a losing trade closing">
            Re-entries within 5 min of a loss <b data-testid="an-revenge">{s.revengeTradeCount}</b>
          </p>
        </Card>
      </div>
    </div>
  );
}

function FrequencyList({ bd, trades, hour12 }: { bd: TradeBreakdowns; trades: number; hour12: boolean }) {
  if (trades === 0) return <p className="empty">{NO_TRADES_TEXT}</p>;
  const f = bd.frequency;
  const rows: RowList = [
    ["Per trading day", f.tradesPerActiveDay.toFixed(1), "Average trades on days you traded"],
    ["Per week", f.tradesPerWeek.toFixed(1), `Over ${f.spanDays} days from first to last trade`],
    ["Per month", f.tradesPerMonth.toFixed(1)],
    ["Trading days", `${f.activeDays} of ${f.spanDays}`, "Days with at least one closed trade"],
    ["Busiest hour", f.busiestHour < 0 ? DASH : hourRange(f.busiestHour, hour12), "By open time"],
    ["Busiest day", weekdayName(f.busiestWeekday), "By open time"],
    ["Average hold", heldTime(f.averageHoldSeconds)],
  ];
  return (
    <Rows rows={rows} />
  );
}

// ---- breakdown views ---------------------------------------------------------------------------

export const MEASURES = [
  ["net", "Net P&L"],
  ["winRate", "Win rate"],
  ["avgR", "Avg R"],
  ["return", "% Return"],
] as const;
export type Measure = (typeof MEASURES)[number][0];

export function measureValue(b: StatsBucket, m: Measure): number | null {
  if (b.trades === 0) return null;
  switch (m) {
    case "net":
      return b.netPnl;
    case "winRate":
      return b.winRatePct;
    case "avgR":
      return b.rTrades > 0 ? b.avgR : null;
    case "return":
      return b.returnTrades > 0 ? b.returnPct : null;
  }
}

function scaleText(v: number, m: Measure): string {
  switch (m) {
    case "net":
      return compactMoney(v);
    case "winRate":
      return `${Math.round(v)}%`;
    case "avgR":
      return rScale(v);
    case "return":
      return percent(v);
  }
}

export interface Row {
  bucket: StatsBucket;
  label: string;
  title: string;
  hint?: string | undefined;
}

/** The column chart's frame: where zero sits and how tall a column is, in percent. */
export function columnScale(values: readonly (number | null)[], m: Measure): { top: number; bottom: number; span: number; zeroPct: number } {
  const known = values.filter((v): v is number => v !== null);
  const top = m === "winRate" ? 100 : Math.max(0, ...known);
  const bottom = Math.min(0, ...known);
  const span = top - bottom === 0 ? 1 : top - bottom;
  return { top, bottom, span, zeroPct: (top / span) * 100 };
}

function ColumnChart({ rows, measure, group }: { rows: Row[]; measure: Measure; group: string }) {
  const [tip, setTip] = useState<number | null>(null);
  const values = rows.map((r) => measureValue(r.bucket, measure));
  const { top, bottom, span, zeroPct } = columnScale(values, measure);
  const label = MEASURES.find(([k]) => k === measure)?.[1] ?? "";
  const tipRow = tip === null ? null : rows[tip];
  return (
    <div className="an-columns" role="img" aria-label={`${label} by ${group}; the table lists every value`} data-testid="an-columns">
      <div className="scale">
        {top !== 0 && <span style={{ top: 0 }}>{scaleText(top, measure)}</span>}
        {zeroPct > 8 && zeroPct < 92 && <span style={{ top: `${zeroPct}%` }}>0</span>}
        {bottom !== 0 && <span style={{ top: "100%" }}>{scaleText(bottom, measure)}</span>}
      </div>
      <div className="plot">
        <div className="zero" style={{ top: `${zeroPct}%` }} />
        {measure === "winRate" && (
          <div className="ref" style={{ top: "50%" }}>
            <span>50%</span>
          </div>
        )}
        {rows.map((r, i) => {
          const v = values[i] ?? null;
          const h = v === null || v === 0 ? 0 : (Math.abs(v) / span) * 100;
          return (
            <div key={r.bucket.key} className="col" onPointerEnter={() => setTip(i)} onPointerLeave={() => setTip(null)} data-testid="an-column">
              {h > 0 && (
                <span
                  className={v !== null && v > 0 ? "up" : "down"}
                  style={v !== null && v > 0 ? { bottom: `${100 - zeroPct}%`, height: `${h}%`, background: COLOURS.profit } : { top: `${zeroPct}%`, height: `${h}%`, background: COLOURS.loss }}
                />
              )}
              <em title={r.title}>{r.label}</em>
            </div>
          );
        })}
        {tip !== null && tipRow !== null && tipRow !== undefined && (
          <div className={tip >= rows.length / 2 ? "tip left" : "tip"} style={{ left: `${((tip + 0.5) / rows.length) * 100}%` }} role="tooltip">
            <b>{tipRow.title}</b>
            {tipRow.hint !== undefined && <span className="muted">{tipRow.hint}</span>}
            {tipRow.bucket.trades === 0 ? (
              <span>No trades</span>
            ) : (
              <>
                <span>Trades {tipRow.bucket.trades}</span>
                <span>Win rate {tipRow.bucket.winRatePct.toFixed(1)}%</span>
                <span>Net P&L {signedMoney(tipRow.bucket.netPnl)}</span>
                <span>Avg R {tipRow.bucket.rTrades > 0 ? rText(tipRow.bucket.avgR) : DASH}</span>
                <span>% Return {tipRow.bucket.returnTrades > 0 ? percent(tipRow.bucket.returnPct) : DASH}</span>
              </>
            )}
          </div>
        )}
      </div>
    </div>
  );
}

function starred(counted: number, all: number): string {
  return counted > 0 && counted < all ? "*" : "";
}

function BreakdownTable({ rows, group }: { rows: Row[]; group: string }) {
  if (rows.length === 0) return <p className="empty">{NO_TRADES_TEXT}</p>;
  const t = rows.reduce((n, r) => n + r.bucket.trades, 0);
  const rCount = rows.reduce((n, r) => n + r.bucket.rTrades, 0);
  const retCount = rows.reduce((n, r) => n + r.bucket.returnTrades, 0);
  const notes = [
    rCount < t ? `Avg R uses ${rCount} of ${t} trades (those with a stop loss)` : "",
    retCount < t ? `% Return uses ${retCount} of ${t} (synced by BridgeEA 0.7 or later)` : "",
  ].filter((n) => n !== "");
  const ratio = (x: number) => (x > 0 ? x.toFixed(2) : DASH);
  return (
    <>
      <table className="an-table" data-testid="an-breakdown-table">
        <thead>
          <tr>
            <th>{group}</th>
            <th>Trades</th>
            <th>Win rate</th>
            <th>Net P&L</th>
            <th title="Average R multiple: price move over initial risk">Avg R</th>
            <th title="Average win over average loss">Win:Loss</th>
            <th title="Sum of each trade's return on the balance before it">% Return</th>
            <th>PF</th>
          </tr>
        </thead>
        <tbody>
          {rows.map(({ bucket: b, title, hint }) => {
            const empty = b.trades === 0;
            return (
              <tr key={b.key} className={empty ? "dim" : undefined}>
                <th title={hint}>{title}</th>
                <td>{b.trades}</td>
                <td>{empty ? DASH : `${b.winRatePct.toFixed(1)}%`}</td>
                <td style={empty ? undefined : { color: pnlColour(b.netPnl) }}>{empty ? DASH : signedMoney(b.netPnl)}</td>
                <td title={!empty && b.rTrades < b.trades ? xOfY(b.rTrades, b.trades) : undefined}>
                  {empty || b.rTrades === 0 ? DASH : `${rText(b.avgR)}${starred(b.rTrades, b.trades)}`}
                </td>
                <td>{empty ? DASH : ratio(b.payoffRatio)}</td>
                <td title={!empty && b.returnTrades < b.trades ? xOfY(b.returnTrades, b.trades) : undefined}>
                  {empty || b.returnTrades === 0 ? DASH : `${percent(b.returnPct)}${starred(b.returnTrades, b.trades)}`}
                </td>
                <td>{empty ? DASH : ratio(b.profitFactor)}</td>
              </tr>
            );
          })}
        </tbody>
      </table>
      {notes.length > 0 && <p className="muted small">{notes.join(". ")}.</p>}
    </>
  );
}

/** The rows of a breakdown view; `chart` keeps hours without trades, the table does not. */
export function breakdownRows(view: Exclude<ViewKey, "overview" | "calendar">, bd: TradeBreakdowns, hour12: boolean): { chart: Row[]; table: Row[] } {
  let rows: Row[];
  switch (view) {
    case "sessions":
      rows = bd.sessions.map((b) => ({ bucket: b, label: SESSION_LABELS[b.key]?.label ?? b.key, title: SESSION_LABELS[b.key]?.label ?? b.key, hint: SESSION_LABELS[b.key]?.hint }));
      break;
    case "hours":
      rows = bd.hours.map((b) => {
        const h = Number(b.key);
        return { bucket: b, label: h % 3 === 0 ? hourLabel(h, hour12) : "", title: hourRange(h, hour12) };
      });
      return { chart: rows, table: rows.filter((r) => r.bucket.trades > 0) };
    case "weekdays":
      rows = bd.weekdays.filter((b) => (b.key !== "Sat" && b.key !== "Sun") || b.trades > 0).map((b) => ({ bucket: b, label: b.key, title: weekdayName(b.key) }));
      break;
    case "months": {
      const many = bd.months.length > 12;
      rows = bd.months.map((b) => {
        const short = monthLabel(b.key, true);
        return { bucket: b, label: many ? short.charAt(0) : short, title: monthLabel(b.key) };
      });
      break;
    }
  }
  return { chart: rows, table: rows };
}

const GROUP_NAMES = { sessions: "Session", hours: "Hour", weekdays: "Weekday", months: "Month" } as const;

function BreakdownView({ view, bd, hour12 }: { view: keyof typeof GROUP_NAMES; bd: TradeBreakdowns; hour12: boolean }) {
  const [measure, setMeasure] = useState<Measure>("net");
  const { chart, table } = breakdownRows(view, bd, hour12);
  const group = GROUP_NAMES[view];
  return (
    <div className="an-breakdown">
      <Card title={`By ${group.toLowerCase()}`}>
        <div className="segmented" role="group" aria-label="Measure">
          {MEASURES.map(([k, label]) => (
            <button key={k} type="button" aria-pressed={measure === k} onClick={() => setMeasure(k)}>
              {label}
            </button>
          ))}
        </div>
        <ColumnChart rows={chart} measure={measure} group={group.toLowerCase()} />
      </Card>
      <Card title={group}>
        <BreakdownTable rows={table} group={group} />
      </Card>
    </div>
  );
}

// ---- the view --------------------------------------------------------------------------------------

export function AnalyticsView({
  summary,
  loading,
  filters,
  time,
  zone,
  view,
  setView,
}: {
  summary: ShownSummary;
  loading: boolean;
  filters: ReactNode;
  time: TimeContext;
  zone: string;
  /** The selected view, kept by the tab so that both modes share it. */
  view: ViewKey;
  setView: (view: ViewKey) => void;
}) {
  const bd = summary.breakdowns;
  const shown: ViewKey = bd === null ? "overview" : view;
  const [now] = useState(() => Date.now());
  const today = todayKey(zone, now);
  return (
    <div className="analytics" data-testid="analytics">
      <div className="an-toolbar">
        <div className="tabs" role="tablist" aria-label="Analytics view">
          {VIEWS.map(([k, label]) => (
            <button
              key={k}
              type="button"
              role="tab"
              aria-selected={shown === k}
              disabled={bd === null && k !== "overview"}
              title={bd === null && k !== "overview" ? NEEDS_UPDATE_TITLE : undefined}
              onClick={() => setView(k)}
            >
              {label}
            </button>
          ))}
        </div>
        <div className="an-filters">{filters}</div>
      </div>
      <div className="an-body" role="tabpanel" aria-busy={loading}>
        {shown === "overview" && <PerformanceView s={summary} time={time} onView={setView} />}
        {bd !== null && shown === "calendar" && <CalendarView days={bd.calendar} today={today} />}
        {bd !== null && shown !== "overview" && shown !== "calendar" && <BreakdownView key={shown} view={shown} bd={bd} hour12={time.hour12} />}
      </div>
    </div>
  );
}

export type { CalendarDay };
