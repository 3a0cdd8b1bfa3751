// The month calendar's arithmetic: which months it pages through, the weeks of a month from
// Monday, and how strongly a day is coloured.

import type { CalendarDay } from "./stats";
import { zonePartsReader } from "./zoneParts";

/** Today's "YYYY-MM-DD" in the zone, or in UTC when the zone is not known here. */
export function todayKey(zone: string, nowMs: number): string {
  return zonePartsReader(zone)(Math.floor(nowMs / 1000)).date;
}

/** "YYYY-MM" from the first day's month (or today's) to today's month. */
export function calendarMonths(days: readonly CalendarDay[], today: string): string[] {
  const last = today.slice(0, 7);
  const first = days[0]?.date.slice(0, 7) ?? last;
  const out: string[] = [];
  let [y, m] = first.split("-").map(Number) as [number, number];
  const [ly, lm] = last.split("-").map(Number) as [number, number];
  // A first day after today (a clock that runs ahead) still shows its own month.
  if (y * 12 + m > ly * 12 + lm) return [first];
  while (y * 12 + m <= ly * 12 + lm && out.length < 1200) {
    out.push(`${y}-${String(m).padStart(2, "0")}`);
    m++;
    if (m > 12) {
      m = 1;
      y++;
    }
  }
  return out;
}

/** The month's weeks, Monday first; null for the cells before the 1st and after the last day. */
export function monthWeeks(month: string): (string | null)[][] {
  const [y, m] = month.split("-").map(Number) as [number, number];
  const firstDay = new Date(Date.UTC(y, m - 1, 1));
  const daysIn = new Date(Date.UTC(y, m, 0)).getUTCDate();
  const lead = (firstDay.getUTCDay() + 6) % 7;
  const cells: (string | null)[] = Array.from({ length: lead }, () => null);
  for (let d = 1; d <= daysIn; d++) cells.push(`${month}-${String(d).padStart(2, "0")}`);
  while (cells.length % 7 !== 0) cells.push(null);
  const weeks: (string | null)[][] = [];
  for (let i = 0; i < cells.length; i += 7) weeks.push(cells.slice(i, i + 7));
  return weeks;
}

/** The alpha of a day's colour: 0.10 to 0.50 with its share of the month's largest value. */
export function dayAlpha(value: number, monthMax: number): string {
  const share = monthMax > 0 ? Math.min(1, Math.abs(value) / monthMax) : 0;
  return (0.1 + 0.4 * share).toFixed(2);
}

export function dayBackground(value: number, monthMax: number): string | undefined {
  if (value === 0) return undefined;
  const a = dayAlpha(value, monthMax);
  return value > 0 ? `rgba(51,140,237,${a})` : `rgba(235,98,99,${a})`;
}
