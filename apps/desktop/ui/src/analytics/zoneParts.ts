// The date, hour and weekday of an instant in a zone, for grouping trades. Formatting every
// instant costs about 3 µs, too much for ten thousand trades in five zones each, so a zone's
// offset is learnt once per UTC day and the parts are worked out from it; a day in which the
// zone changes its clock is formatted instant by instant.

import { knownZoneFormatter } from "../terminal/timeModel";

export const WEEKDAYS = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"] as const;
export type Weekday = (typeof WEEKDAYS)[number];

export interface ZoneParts {
  /** "YYYY-MM-DD" on the zone's wall clock. */
  date: string;
  hour: number;
  weekday: Weekday;
}

const DAY = 86_400;
// Date#getUTCDay counts from Sunday.
const BY_UTC_DAY: readonly Weekday[] = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];
const pad2 = (n: number) => (n < 10 ? `0${n}` : String(n));

function partsFormatter(timeZone: string): Intl.DateTimeFormat | null {
  return knownZoneFormatter("statsParts", timeZone, () => ({
    year: "numeric",
    month: "2-digit",
    day: "2-digit",
    hour: "2-digit",
    minute: "2-digit",
    hourCycle: "h23",
  }));
}

/** Whether the system knows the zone. */
export function isUsableZone(timeZone: string): boolean {
  return partsFormatter(timeZone) !== null;
}

/** The wall clock of `sec` on a clock `offsetSec` ahead of UTC. */
function partsAtOffset(sec: number, offsetSec: number): ZoneParts {
  const d = new Date((sec + offsetSec) * 1000);
  return {
    date: `${d.getUTCFullYear()}-${pad2(d.getUTCMonth() + 1)}-${pad2(d.getUTCDate())}`,
    hour: d.getUTCHours(),
    weekday: BY_UTC_DAY[d.getUTCDay()] as Weekday,
  };
}

/**
 * A reader of zone parts for one zone, with its own day cache; a zone the system does not
 * know reads as UTC.
 */
export function zonePartsReader(timeZone: string): (sec: number) => ZoneParts {
  const f = timeZone === "UTC" ? null : partsFormatter(timeZone);
  if (f === null) return (sec) => partsAtOffset(sec, 0);
  const offsetAt = (sec: number): number => {
    let year = 0, month = 0, day = 0, hour = 0, minute = 0;
    for (const p of f.formatToParts(new Date(sec * 1000))) {
      if (p.type === "year") year = Number(p.value);
      else if (p.type === "month") month = Number(p.value);
      else if (p.type === "day") day = Number(p.value);
      else if (p.type === "hour") hour = Number(p.value) % 24;
      else if (p.type === "minute") minute = Number(p.value);
    }
    const minuteStart = sec - (((sec % 60) + 60) % 60);
    return Date.UTC(year, month - 1, day, hour, minute) / 1000 - minuteStart;
  };
  // UTC day → the zone's offset all that day, or null when it changes during the day.
  const days = new Map<number, number | null>();
  return (sec) => {
    const key = Math.floor(sec / DAY);
    let offset = days.get(key);
    if (offset === undefined) {
      const first = offsetAt(key * DAY);
      offset = first === offsetAt(key * DAY + DAY - 1) ? first : null;
      days.set(key, offset);
    }
    return partsAtOffset(sec, offset ?? offsetAt(sec));
  };
}
