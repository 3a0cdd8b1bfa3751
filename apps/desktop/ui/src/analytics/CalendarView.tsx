// The month calendar of closed trades: a day's result in money or in percent of the balance.

import { useMemo, useState } from "react";
import { DASH, compactMoney, monthLabel, percent, plural, signedMoney } from "./format";
import { calendarMonths, dayBackground, monthWeeks } from "./calendarMonths";
import type { CalendarDay } from "./stats";
import { WEEKDAYS } from "./zoneParts";

export function CalendarView({ days, today }: { days: readonly CalendarDay[]; today: string }) {
  const months = useMemo(() => calendarMonths(days, today), [days, today]);
  // A new list of months shows its last month again.
  const [place, setPlace] = useState({ months, at: months.length - 1 });
  const at = place.months === months ? place.at : months.length - 1;
  const setAt = (next: number) => setPlace({ months, at: next });
  const [mode, setMode] = useState<"$" | "%">("$");
  const byDate = useMemo(() => new Map(days.map((d) => [d.date, d])), [days]);
  const hasReturns = days.some((d) => d.returnTrades > 0);
  const pct = mode === "%" && hasReturns;
  const month = months[Math.min(Math.max(at, 0), months.length - 1)] ?? today.slice(0, 7);
  const inMonth = days.filter((d) => d.date.startsWith(month));
  const valueOf = (d: CalendarDay) => (pct ? d.returnPct : d.netPnl);
  const monthMax = Math.max(0, ...inMonth.map((d) => Math.abs(valueOf(d))));
  const total = inMonth.reduce((s, d) => s + valueOf(d), 0);
  const trades = inMonth.reduce((s, d) => s + d.trades, 0);
  const green = inMonth.filter((d) => d.netPnl > 0).length;
  const traded = inMonth.filter((d) => d.trades > 0).length;
  const show = (v: number) => (pct ? percent(v) : compactMoney(v));
  return (
    <div className="an-calendar" data-testid="an-calendar">
      <div className="an-cal-head">
        <button type="button" aria-label="Previous month" title="Previous month" disabled={at <= 0} onClick={() => setAt(at - 1)}>
          ‹
        </button>
        <h3>{monthLabel(month)}</h3>
        <button type="button" aria-label="Next month" title="Next month" disabled={at >= months.length - 1} onClick={() => setAt(at + 1)}>
          ›
        </button>
        <div className="segmented" role="group" aria-label="Calendar values">
          <button type="button" aria-pressed={!pct} onClick={() => setMode("$")}>
            $
          </button>
          <button
            type="button"
            aria-pressed={pct}
            disabled={!hasReturns}
            title={hasReturns ? undefined : "Needs trades synced by BridgeEA 0.7 or later"}
            onClick={() => setMode("%")}
          >
            %
          </button>
        </div>
        <span className="muted" data-testid="an-cal-summary">
          {pct ? percent(total) : signedMoney(total)} · {trades} trades · {green} of {traded} days green
        </span>
      </div>
      <table className="an-cal-grid">
        <thead>
          <tr>
            {WEEKDAYS.map((w) => (
              <th key={w}>{w}</th>
            ))}
            <th>Week</th>
          </tr>
        </thead>
        <tbody>
          {monthWeeks(month).map((week, wi) => {
            const weekDays = week.map((date) => (date === null ? undefined : byDate.get(date))).filter((d): d is CalendarDay => d !== undefined);
            const weekTrades = weekDays.reduce((s, d) => s + d.trades, 0);
            return (
              <tr key={wi}>
                {week.map((date, di) => {
                  if (date === null) return <td key={di} className="blank" />;
                  const d = byDate.get(date);
                  const v = d === undefined ? 0 : valueOf(d);
                  const title =
                    d === undefined || d.trades === 0
                      ? `${date}: no trades`
                      : `${date}: ${signedMoney(d.netPnl)}${d.returnTrades > 0 ? ` (${percent(d.returnPct)})` : ""}, ${plural(d.trades, "trade")}, ${d.wins} won`;
                  return (
                    <td
                      key={date}
                      className={date === today ? "today" : undefined}
                      style={{ background: d === undefined || d.trades === 0 ? undefined : dayBackground(v, monthMax) }}
                      title={title}
                      data-testid={`an-day-${date}`}
                    >
                      <span className="day">{Number(date.slice(8))}</span>
                      {d !== undefined && d.trades > 0 && (
                        <>
                          <span className="v">{show(v)}</span>
                          <span className="n">{plural(d.trades, "trade")}</span>
                        </>
                      )}
                    </td>
                  );
                })}
                <td className="week">
                  {weekTrades > 0 ? (
                    <>
                      <span className="v">{show(weekDays.reduce((s, d) => s + valueOf(d), 0))}</span>
                      <span className="n">{weekTrades} trades</span>
                    </>
                  ) : (
                    DASH
                  )}
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}
