// Time zones of the display: the chart's time labels, day boundaries, date-time fields and
// the choices of the time-zone picker. "Server" is the broker's wall clock: bar times
// formatted as UTC, so no zone name is ever built from the broker's offset (there is no
// IANA zone for every offset a server may run at, such as UTC−13).

import {
  barTimeToDisplay,
  formatClock,
  formatInZone,
  knownZoneFormatter,
  knownZoneOffset,
  systemTimeZone,
  wallClockParts,
  type TimeContext,
  type ZonedInstant,
} from "../../terminal/timeModel";
import { zoneDataVersion } from "../../terminal/zoneData";

const DAY = 86_400;
const MINUS = "\u2212";

function displayZone(timezone: string): string | undefined {
  if (timezone === "Server") return "UTC";
  return timezone === "Local" ? undefined : timezone;
}

/** The zone's offset from UTC at an instant, in seconds (its wall clock read as UTC, minus the instant). */
export function zoneOffsetSec(timeZone: string | undefined, sec: number): number {
  const known = knownZoneOffset(timeZone, sec);
  if (known !== undefined) return known;
  const w = wallClockParts({ sec, timeZone });
  const wall = Date.UTC(w.year, w.month - 1, w.day, w.hour, w.minute) / 1000;
  // Minutes only: the wall clock has no seconds, so the instant's own seconds are dropped.
  return wall - (sec - (((sec % 60) + 60) % 60));
}

function format(kind: string, options: Intl.DateTimeFormatOptions, at: ZonedInstant): string {
  return formatInZone(kind, at, () => options);
}

/** "Mar 5". */
export function formatDayMonth(at: ZonedInstant): string {
  return format("dayMonth", { month: "short", day: "numeric" }, at);
}

/** "Thu, Mar 5". */
export function formatWeekdayDayMonth(at: ZonedInstant): string {
  return format("weekdayDayMonth", { weekday: "short", month: "short", day: "numeric" }, at);
}

/** "Mar". */
export function formatMonth(at: ZonedInstant): string {
  return format("month", { month: "short" }, at);
}

/** "2026". */
export function formatYear(at: ZonedInstant): string {
  return format("year", { year: "numeric" }, at);
}

/** "Mar 5, 14:30". */
export function formatDayMonthClock(at: ZonedInstant, hour12: boolean): string {
  return `${formatDayMonth(at)}, ${formatClock(at, hour12)}`;
}

/** The time label of the chart's crosshair. */
export function formatCrosshairTime(barTimeSec: number, ctx: TimeContext): string {
  return formatDayMonthClock(barTimeToDisplay(barTimeSec, ctx), ctx.hour12);
}

/** The charting library's tick-mark kinds: year, month, day of month, time, time with seconds. */
export const TICK_MARK_KINDS = { year: 0, month: 1, dayOfMonth: 2, time: 3, timeWithSeconds: 4 } as const;

/** A label of the time axis. */
export function formatTickMark(barTimeSec: number, kind: number, ctx: TimeContext): string {
  const at = barTimeToDisplay(barTimeSec, ctx);
  switch (kind) {
    case TICK_MARK_KINDS.year:
      return formatYear(at);
    case TICK_MARK_KINDS.month:
      return formatMonth(at);
    case TICK_MARK_KINDS.dayOfMonth:
      return formatDayMonth(at);
    case TICK_MARK_KINDS.timeWithSeconds:
      return formatClock(at, ctx.hour12, true);
    default:
      return formatClock(at, ctx.hour12);
  }
}

/**
 * The display zone's wall clock at a bar time, read as UTC seconds: where the zone's days,
 * months and hours begin. The zone's offset is looked up once per UTC day, and at the bar
 * itself on a day whose offset changes.
 */
export function displayWallClock(ctx: TimeContext): (barTimeSec: number) => number {
  if (ctx.timezone === "Server") return (t) => t;
  const zone = displayZone(ctx.timezone);
  const shift = ctx.brokerOffsetSec;
  const offsets = new Map<number, number>();
  const offsetAtDay = (day: number) => {
    let o = offsets.get(day);
    if (o === undefined) {
      o = zoneOffsetSec(zone, day * DAY);
      offsets.set(day, o);
    }
    return o;
  };
  return (barTimeSec) => {
    const utc = barTimeSec - shift;
    const day = Math.floor(utc / DAY);
    const o = offsetAtDay(day);
    return utc + (o === offsetAtDay(day + 1) ? o : zoneOffsetSec(zone, utc));
  };
}

/** The times of the bars at which a new calendar day begins in the display zone. */
export function sessionBreakTimes(bars: readonly { time: number }[], ctx: TimeContext): number[] {
  if (bars.length < 2) return [];
  const wall = displayWallClock(ctx);
  const out: number[] = [];
  let previous: number | null = null;
  for (const bar of bars) {
    const day = Math.floor(wall(bar.time) / DAY);
    if (previous !== null && day !== previous) out.push(bar.time);
    previous = day;
  }
  return out;
}

/** The charting library's weights of time-axis marks: a heavier mark wins the room and picks the label's kind. */
export const TICK_MARK_WEIGHTS = { none: 0, second: 10, minute: 20, minute5: 21, minute30: 22, hour: 30, hour3: 31, hour6: 32, hour12: 33, day: 50, month: 60, year: 70 } as const;

const CLOCK_WEIGHTS: readonly (readonly [number, number])[] = [
  [12 * 3600, TICK_MARK_WEIGHTS.hour12],
  [6 * 3600, TICK_MARK_WEIGHTS.hour6],
  [3 * 3600, TICK_MARK_WEIGHTS.hour3],
  [3600, TICK_MARK_WEIGHTS.hour],
  [1800, TICK_MARK_WEIGHTS.minute30],
  [300, TICK_MARK_WEIGHTS.minute5],
  [60, TICK_MARK_WEIGHTS.minute],
  [1, TICK_MARK_WEIGHTS.second],
];

/** The weight of the mark at a wall-clock time: the largest unit of the calendar or the clock that began since the one before. */
function weightBetween(previousWall: number, wall: number): number {
  const a = new Date(previousWall * 1000);
  const b = new Date(wall * 1000);
  if (a.getUTCFullYear() !== b.getUTCFullYear()) return TICK_MARK_WEIGHTS.year;
  if (a.getUTCMonth() !== b.getUTCMonth()) return TICK_MARK_WEIGHTS.month;
  if (a.getUTCDate() !== b.getUTCDate()) return TICK_MARK_WEIGHTS.day;
  for (const [unit, weight] of CLOCK_WEIGHTS) if (Math.floor(previousWall / unit) !== Math.floor(wall / unit)) return weight;
  return TICK_MARK_WEIGHTS.none;
}

/**
 * The weights of the time axis's marks at sorted bar times, in the display zone's calendar, so
 * a day mark stands at the first bar of the zone's day. `previous` is the bar time before the
 * first; without one, the first bar's is guessed from the bars' average spacing.
 */
export function tickMarkWeights(barTimes: readonly number[], wall: (barTimeSec: number) => number, previous: number | null): number[] {
  const first = barTimes[0];
  if (first === undefined) return [];
  const last = barTimes[barTimes.length - 1] ?? first;
  const before = previous ?? (barTimes.length > 1 ? first - Math.ceil((last - first) / (barTimes.length - 1)) : null);
  let previousWall = before === null ? null : wall(before);
  return barTimes.map((t) => {
    const w = wall(t);
    const weight = previousWall === null ? TICK_MARK_WEIGHTS.none : weightBetween(previousWall, w);
    previousWall = w;
    return weight;
  });
}

const pad2 = (n: number) => String(n).padStart(2, "0");

/** The wall clock of a bar time in the display zone, as a date-time input field holds it. */
export function toDateTimeLocalValue(barTimeSec: number, ctx: TimeContext): string {
  const w = wallClockParts(barTimeToDisplay(barTimeSec, ctx));
  return `${w.year}-${pad2(w.month)}-${pad2(w.day)}T${pad2(w.hour)}:${pad2(w.minute)}`;
}

const DATE_TIME_LOCAL = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})/;

/** The bar time of a date-time field's text in the display zone; null when it is not one. */
export function fromDateTimeLocalValue(text: string, ctx: TimeContext): number | null {
  const m = DATE_TIME_LOCAL.exec(text);
  if (m === null) return null;
  const [, y, mo, d, h, mi] = m.map(Number) as [number, number, number, number, number, number];
  const w = Date.UTC(y, mo - 1, d, h, mi) / 1000;
  if (ctx.timezone === "Server") return w;
  const zone = displayZone(ctx.timezone);
  // A second step settles a wall clock on the far side of a daylight-saving change.
  let u = w - zoneOffsetSec(zone, w);
  u = w - zoneOffsetSec(zone, u);
  return u + ctx.brokerOffsetSec;
}

/** "UTC+2", "UTC−3:30", "UTC+0". */
export function formatUtcOffset(offsetSec: number): string {
  const minutes = Math.round(Math.abs(offsetSec) / 60);
  const sign = offsetSec < 0 && minutes > 0 ? MINUS : "+";
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  return `UTC${sign}${h}${m === 0 ? "" : `:${pad2(m)}`}`;
}

/**
 * "UTC+5:30" at an instant: from the machine's zone data when it has been read (labelling does
 * not ask for it: the picker asks for all its zones when it opens), else from the system's long
 * offset name of the zone; null for a zone the system rejects.
 */
export function zoneOffsetLabel(timeZone: string, atMs: number): string | null {
  const known = knownZoneOffset(timeZone, Math.floor(atMs / 1000), false);
  if (known !== undefined) return formatUtcOffset(known);
  const f = knownZoneFormatter("longOffset", timeZone, () => ({ timeZoneName: "longOffset" }));
  const name = f?.formatToParts(new Date(atMs)).find((p) => p.type === "timeZoneName")?.value;
  if (name === undefined) return null;
  const m = /([+\-\u2212])(\d{1,2}):?(\d{2})?/.exec(name);
  if (m === null) return "UTC+0";
  const sign = m[1] === "+" ? "+" : MINUS;
  const hours = String(Number(m[2]));
  const minutes = m[3] === undefined || m[3] === "00" ? "" : `:${m[3]}`;
  return `UTC${sign}${hours}${minutes}`;
}

const CITY_RENAMES: Readonly<Record<string, string>> = {
  Calcutta: "Kolkata",
  Saigon: "Ho Chi Minh City",
  Kiev: "Kyiv",
  Rangoon: "Yangon",
  Katmandu: "Kathmandu",
  Godthab: "Nuuk",
};

/** "Buenos Aires, Argentina" for America/Argentina/Buenos_Aires; a name without a region whole. */
export function cityLabel(timeZone: string): string {
  const parts = timeZone.split("/");
  if (parts.length < 2) return timeZone;
  const places = parts.slice(1).map((p) => p.replace(/_/g, " "));
  const last = places.length - 1;
  places[last] = CITY_RENAMES[places[last] as string] ?? (places[last] as string);
  const city = places[last];
  const others = places.slice(0, last);
  return others.length === 0 ? city : `${city}, ${others.join(", ")}`;
}

export const COMMON_TIME_ZONES = [
  "America/New_York",
  "America/Chicago",
  "America/Toronto",
  "America/Sao_Paulo",
  "Europe/London",
  "Europe/Berlin",
  "Europe/Zurich",
  "Europe/Moscow",
  "Africa/Johannesburg",
  "Asia/Dubai",
  "Asia/Karachi",
  "Asia/Kolkata",
  "Asia/Dhaka",
  "Asia/Bangkok",
  "Asia/Singapore",
  "Asia/Hong_Kong",
  "Asia/Shanghai",
  "Asia/Tokyo",
  "Australia/Sydney",
  "Pacific/Auckland",
] as const;

const FALLBACK_TIME_ZONES: readonly string[] = [...COMMON_TIME_ZONES, "Europe/Paris", "Asia/Jakarta", "Asia/Manila", "Asia/Riyadh"];

export const TIME_ZONE_REGIONS = ["Africa", "America", "Antarctica", "Arctic", "Asia", "Atlantic", "Australia", "Europe", "Indian", "Pacific"] as const;

export interface TimeZoneOption {
  value: string;
  label: string;
}

export interface TimeZoneOptionGroup {
  label: string;
  options: TimeZoneOption[];
}

/** Whether the system can format in the zone. */
export function isKnownTimeZone(timeZone: string): boolean {
  return knownZoneFormatter("longOffset", timeZone, () => ({ timeZoneName: "longOffset" })) !== null;
}

function systemTimeZones(): readonly string[] {
  try {
    const list = Intl.supportedValuesOf("timeZone");
    return list.length > 0 ? list : FALLBACK_TIME_ZONES;
  } catch {
    return FALLBACK_TIME_ZONES;
  }
}

function zoneOption(zone: string, atMs: number): TimeZoneOption {
  const offset = zoneOffsetLabel(zone, atMs);
  return { value: zone, label: offset === null ? cityLabel(zone) : `${cityLabel(zone)} (${offset})` };
}

let groupsCache: { key: string; groups: TimeZoneOptionGroup[] } | null = null;

/**
 * The picker's choices: "Common" first, then one group per region. Cached for the offset within
 * the clock hour, and until more of the machine's zone data is read.
 */
export function timeZoneOptionGroups(brokerOffsetSec: number, nowMs = Date.now()): TimeZoneOptionGroup[] {
  const key = `${brokerOffsetSec}|${Math.floor(nowMs / 3_600_000)}|${zoneDataVersion()}`;
  if (groupsCache !== null && groupsCache.key === key) return groupsCache.groups;

  const local = systemTimeZone();
  const localOffset = local === undefined ? null : zoneOffsetLabel(local, nowMs);
  const localCity = local === undefined ? "System" : cityLabel(local);
  const common: TimeZoneOption[] = [
    { value: "Server", label: `Broker server time (${formatUtcOffset(brokerOffsetSec)})` },
    { value: "UTC", label: "UTC" },
    { value: "Local", label: `Local: ${localCity}${localOffset === null ? "" : ` (${localOffset})`}` },
  ];
  for (const zone of COMMON_TIME_ZONES) if (isKnownTimeZone(zone)) common.push(zoneOption(zone, nowMs));

  const groups: TimeZoneOptionGroup[] = [{ label: "Common", options: common }];
  const all = systemTimeZones();
  for (const region of TIME_ZONE_REGIONS) {
    const options = all
      .filter((z) => z.includes("/") && z.split("/")[0] === region)
      .map((z) => zoneOption(z, nowMs))
      .sort((a, b) => a.label.localeCompare(b.label));
    if (options.length > 0) groups.push({ label: region, options });
  }
  groupsCache = { key, groups };
  return groups;
}

/** The label of a zone id as the picker shows it; an id it does not offer is shown as it is. */
export function timeZoneLabel(id: string, brokerOffsetSec: number, nowMs = Date.now()): string {
  for (const group of timeZoneOptionGroups(brokerOffsetSec, nowMs)) {
    const found = group.options.find((o) => o.value === id);
    if (found !== undefined) return found.label;
  }
  return id;
}
