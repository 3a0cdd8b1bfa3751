// The dock's economic calendar: the events the desktop program keeps from the web service, the
// next high-impact one, the Risk Guard's news blocker and the AI briefs. It only reads.

import { Fragment, useEffect, useRef, useState } from "react";
import { useTimeContext } from "../chart";
import type { CalendarEvent } from "../terminal/cloudRecords";
import { errorText } from "../terminal/errors";
import { MOCK_KIND } from "../terminal/mock/mockTransport";
import { useTerminal } from "../terminal/react/storeContext";
import type { RiskRules } from "../terminal/rulesRecords";
import { formatClock, utcToDisplay, zoneFormatter, type TimeContext } from "../terminal/timeModel";
import {
  IMPACT_FILTERS,
  IMPACT_LABELS,
  blockerText,
  eventMs,
  isBlocking,
  modelDisplayName,
  newsWindowMinutes,
  nextHighImpact,
  timeLeftText,
  visibleEvents,
  type ImpactFilter,
} from "./calendarModel";

export const CLOCK_MS = 30_000;

function dayLabel(ms: number, time: TimeContext): string {
  const at = utcToDisplay(Math.floor(ms / 1000), time);
  return zoneFormatter("calendar-day", at.timeZone, () => ({ weekday: "short", day: "numeric", month: "short" })).format(new Date(at.sec * 1000));
}

function Brief({ event }: { event: CalendarEvent }) {
  const ai = event.ai;
  const ref = useRef<HTMLTableRowElement>(null);
  useEffect(() => ref.current?.scrollIntoView({ block: "nearest" }), []);
  if (ai === null) return null;
  return (
    <tr ref={ref} className="calendar-brief" data-testid="calendar-brief">
      <td colSpan={8}>
        <div className="chips">
          {ai.affectedInstruments.map((s) => (
            <span key={s} className="chip">
              {s}
            </span>
          ))}
        </div>
        <p>
          <b>Stronger than forecast</b> {ai.bullishScenario}
        </p>
        <p>
          <b>Weaker than forecast</b> {ai.bearishScenario}
        </p>
        {ai.volatilityWarning !== "" && <p className="warn">{ai.volatilityWarning}</p>}
        <p className="muted small">
          AI brief by {modelDisplayName(ai.model)}, {ai.phase === "post" ? "after release" : "before release"}. Typical reactions, not trading advice.
        </p>
      </td>
    </tr>
  );
}

export function CalendarPanel() {
  const signedIn = useTerminal((s) => s.cloudStatus?.connected === true);
  // Signing out empties the list: a new sign-in starts from nothing.
  return <CalendarBody key={signedIn ? "in" : "out"} signedIn={signedIn} />;
}

function CalendarBody({ signedIn }: { signedIn: boolean }) {
  const cloud = useTerminal((s) => s.cloud);
  const version = useTerminal((s) => s.calendarVersion);
  const simulated = useTerminal((s) => s.transport !== null && s.transport.kind === MOCK_KIND);
  const time = useTimeContext();
  const [events, setEvents] = useState<CalendarEvent[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [filter, setFilter] = useState<ImpactFilter>("HIGH_MEDIUM");
  const [open, setOpen] = useState<string | null>(null);
  const [rules, setRules] = useState<RiskRules | null>(null);
  const [now, setNow] = useState(() => Date.now());

  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), CLOCK_MS);
    return () => clearInterval(timer);
  }, []);

  useEffect(() => {
    if (cloud === null || !signedIn) return;
    let live = true;
    cloud.calendar().then(
      (list) => {
        if (!live) return;
        setEvents(list);
        setError(null);
      },
      (e: unknown) => live && setError(errorText(e)),
    );
    cloud.getRiskRules().then(
      (view) => live && setRules(view.rules),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [cloud, signedIn, version]);

  if (!signedIn) {
    return (
      <div className="calendar-panel empty" data-testid="calendar-panel">
        <p>
          Sign in with <b>Cloud sign in</b> in the top bar to load the economic calendar and AI impact briefs.
        </p>
      </div>
    );
  }

  const windowMinutes = newsWindowMinutes(rules);
  const next = nextHighImpact(events, now);
  const shown = visibleEvents(events, filter).map((e, i, list) => {
    const ms = eventMs(e);
    const readable = !Number.isNaN(ms);
    const day = readable ? dayLabel(ms, time) : "";
    const before = list[i - 1];
    const dayBefore = before === undefined ? null : Number.isNaN(eventMs(before)) ? "" : dayLabel(eventMs(before), time);
    return { e, ms, readable, day, dayRow: day !== dayBefore };
  });
  return (
    <div className="calendar-panel" data-testid="calendar-panel">
      <div className="calendar-toolbar">
        <div className="segmented" role="group" aria-label="Impact filter">
          {IMPACT_FILTERS.map((f) => (
            <button key={f.value} type="button" aria-pressed={filter === f.value} onClick={() => setFilter(f.value)}>
              {f.label}
            </button>
          ))}
        </div>
        {next !== null && (
          <span data-testid="calendar-next">
            Next high impact:{" "}
            <b>
              {next.currency} {next.title}
            </b>{" "}
            in {timeLeftText(eventMs(next) - now)}
          </span>
        )}
        <span className="muted" data-testid="calendar-blocker">
          {blockerText(windowMinutes)}
        </span>
        {simulated && <span className="badge sim">Simulated data</span>}
      </div>
      {error !== null && <p className="error">{error}</p>}
      <table className="grid calendar-table" aria-label="Economic calendar">
        <thead>
          <tr>
            <th>Time</th>
            <th>Cur</th>
            <th>Impact</th>
            <th>Event</th>
            <th>Actual</th>
            <th>Forecast</th>
            <th>Previous</th>
            <th>
              <span className="sr-only">AI brief</span>
            </th>
          </tr>
        </thead>
        <tbody>
          {shown.length === 0 && error === null && (
            <tr>
              <td colSpan={8} className="empty">
                No events in this range.
              </td>
            </tr>
          )}
          {shown.map(({ e, ms, readable, day, dayRow }) => {
            const blocking = readable && isBlocking(e, windowMinutes, now);
            const isOpen = open === e.id && e.ai !== null;
            const toggle = () => setOpen(isOpen ? null : e.id);
            return (
              <Fragment key={e.id}>
                {dayRow && (
                  <tr className="calendar-day">
                    <th colSpan={8}>{day}</th>
                  </tr>
                )}
                <tr
                  className={readable && ms < now ? "calendar-row past" : "calendar-row"}
                  data-testid="calendar-row"
                  onClick={e.ai !== null ? toggle : undefined}
                >
                  <td className="num">{readable ? formatClock(utcToDisplay(Math.floor(ms / 1000), time), time.hour12) : e.eventTime}</td>
                  <td>{e.currency}</td>
                  <td>
                    <span className={`impact-dot ${e.impact.toLowerCase()}`} aria-hidden="true" /> {IMPACT_LABELS[e.impact]}
                  </td>
                  <td>
                    {e.title}
                    {blocking && (
                      <span className="calendar-blocking">
                        {" "}
                        🔒 Blocking {e.currency} trades
                      </span>
                    )}
                  </td>
                  <td>{e.actual !== "" ? <b>{e.actual}</b> : "-"}</td>
                  <td>{e.forecast !== "" ? e.forecast : "-"}</td>
                  <td>{e.previous !== "" ? e.previous : "-"}</td>
                  <td>
                    {e.ai !== null && (
                      <button
                        type="button"
                        className="ghost small"
                        aria-expanded={isOpen}
                        onClick={(ev) => {
                          ev.stopPropagation();
                          toggle();
                        }}
                      >
                        <span className="sr-only">
                          {isOpen ? "Hide" : "Show"} AI impact brief for {e.title}
                        </span>
                        <span aria-hidden="true">✦ {isOpen ? "▴" : "▾"}</span>
                      </button>
                    )}
                  </td>
                </tr>
                {isOpen && <Brief event={e} />}
              </Fragment>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}
