// The interface's one time model. The bridge counts bar, deal, order, alert and pause times
// on the broker's trade-server clock (its wall clock read as if it were UTC); a screen that
// shows one takes it back to UTC by the broker's offset and then into the display zone.

/** The display settings every formatter takes, with the broker's offset from UTC in seconds. */
export interface TimeContext {
  /** "Server", "UTC", "Local" or an IANA zone name. */
  timezone: string;
  hour12: boolean;
  brokerOffsetSec: number;
}

/** The chart settings' defaults: times in UTC on a 24-hour clock. */
export const DEFAULT_TIME_SETTINGS: Pick<TimeContext, "timezone" | "hour12"> = { timezone: "UTC", hour12: false };

export const MAX_BROKER_OFFSET_SEC = 50_400;

/** An instant to be shown in a zone; a zone of undefined is the system's own. */
export interface ZonedInstant {
  sec: number;
  timeZone: string | undefined;
}

/**
 * The broker's offset from the clock difference, to the nearest quarter hour; null when
 * it is more than 14 hours, which no trade server is, or not a number.
 */
export function estimateBrokerOffset(serverTimeSec: number, nowSec: number): number | null {
  const offset = Math.round((serverTimeSec - nowSec) / 900) * 900;
  if (!Number.isFinite(offset) || Math.abs(offset) > MAX_BROKER_OFFSET_SEC) return null;
  return offset + 0; // never -0
}

function displayZone(timezone: string): string | undefined {
  return timezone === "Local" ? undefined : timezone;
}

/** A broker-clock time in the display zone; "Server" shows the broker's wall clock itself. */
export function barTimeToDisplay(barTimeSec: number, ctx: TimeContext): ZonedInstant {
  if (ctx.timezone === "Server") return { sec: barTimeSec, timeZone: "UTC" };
  return { sec: barTimeSec - ctx.brokerOffsetSec, timeZone: displayZone(ctx.timezone) };
}

// One formatter per (kind, zone), kept for the page's life: building one is slow (about
// a third of a millisecond). A zone the system rejects is remembered as null.
const formatters = new Map<string, Intl.DateTimeFormat | null>();

/**
 * The cached "en-US" formatter of a kind in a zone, or null when the system does not know
 * the zone; `options` builds it on first use, so a kind always has the same options.
 */
export function knownZoneFormatter(kind: string, timeZone: string | undefined, options: () => Intl.DateTimeFormatOptions): Intl.DateTimeFormat | null {
  const key = `${kind}|${timeZone ?? ""}`;
  let f = formatters.get(key);
  if (f === undefined) {
    try {
      f = new Intl.DateTimeFormat("en-US", { ...options(), ...(timeZone === undefined ? {} : { timeZone }) });
    } catch {
      f = null;
    }
    formatters.set(key, f);
  }
  return f;
}

/** The cached formatter of a kind in a zone; a zone the system does not know formats as UTC. */
export function zoneFormatter(kind: string, timeZone: string | undefined, options: () => Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  return knownZoneFormatter(kind, timeZone, options) ?? (knownZoneFormatter(kind, "UTC", options) as Intl.DateTimeFormat);
}

function formatter(kind: "parts" | "clock", timeZone: string | undefined, hour12: boolean, seconds: boolean): Intl.DateTimeFormat {
  return zoneFormatter(`${kind}|${hour12}|${seconds}`, timeZone, () => {
    const options: Intl.DateTimeFormatOptions =
      kind === "parts"
        ? { year: "numeric", month: "numeric", day: "numeric", hour: "numeric", minute: "numeric", hourCycle: "h23" }
        : hour12
          ? { hour: "numeric", minute: "2-digit", hour12: true }
          : { hour: "2-digit", minute: "2-digit", hourCycle: "h23" };
    if (kind === "clock" && seconds) options.second = "2-digit";
    return options;
  });
}

function partsOf(f: Intl.DateTimeFormat, sec: number): Map<string, string> {
  return new Map(f.formatToParts(new Date(sec * 1000)).map((p) => [p.type, p.value]));
}

export interface WallClock {
  year: number;
  month: number;
  day: number;
  hour: number;
  minute: number;
}

export function wallClockParts(at: ZonedInstant): WallClock {
  const p = partsOf(formatter("parts", at.timeZone, false, false), at.sec);
  const n = (type: string) => Number(p.get(type) ?? 0);
  return { year: n("year"), month: n("month"), day: n("day"), hour: n("hour") % 24, minute: n("minute") };
}

/** "14:30", or "2:30 PM" on the 12-hour clock; seconds added when asked. */
export function formatClock(at: ZonedInstant, hour12: boolean, seconds = false): string {
  const p = partsOf(formatter("clock", at.timeZone, hour12, seconds), at.sec);
  // Built from the parts: engines differ in the blank they put before the day period.
  const clock = `${p.get("hour") ?? ""}:${p.get("minute") ?? ""}${seconds ? `:${p.get("second") ?? ""}` : ""}`;
  return hour12 ? `${clock} ${p.get("dayPeriod") ?? ""}` : clock;
}

const pad2 = (n: number) => String(n).padStart(2, "0");

/** "2026-12-31 14:05": the date from the wall clock, a blank, then the clock. */
export function formatDateTime(at: ZonedInstant, hour12: boolean): string {
  const w = wallClockParts(at);
  return `${w.year}-${pad2(w.month)}-${pad2(w.day)} ${formatClock(at, hour12)}`;
}

/** A broker-clock time as date and clock in the display zone: history, alerts. */
export function formatBrokerDateTime(brokerSec: number, ctx: TimeContext): string {
  return formatDateTime(barTimeToDisplay(brokerSec, ctx), ctx.hour12);
}

/** A broker-clock time as a clock in the display zone. */
export function formatBrokerClock(brokerSec: number, ctx: TimeContext): string {
  return formatClock(barTimeToDisplay(brokerSec, ctx), ctx.hour12);
}

/** A UTC instant (the web service's times) in the display zone; "Server" shows the broker's wall clock. */
export function utcToDisplay(utcSec: number, ctx: TimeContext): ZonedInstant {
  return barTimeToDisplay(utcSec + ctx.brokerOffsetSec, ctx);
}
