import type { Mutable, TimeScalePoint, UTCTimestamp } from "lightweight-charts";
import { describe, expect, it } from "vitest";
import type { TimeContext } from "../../terminal/timeModel";
import { formatTickMark, sessionBreakTimes, TICK_MARK_KINDS, TICK_MARK_WEIGHTS } from "../model/timeZones";
import { ZonedTimeScale } from "./zonedTimeScale";

const HOUR = 3600;
const DAY = 86_400;
const BROKER = 2 * HOUR;

// Bars on a broker clock two hours ahead of UTC, weekends left out, from late October across
// New York's change back to winter time, two month starts and a new year.
function brokerBars(step: number): number[] {
  const out: number[] = [];
  for (let t = Date.UTC(2024, 9, 21) / 1000; t < Date.UTC(2025, 0, 8) / 1000; t += step) {
    const weekday = new Date(t * 1000).getUTCDay();
    if (weekday !== 0 && weekday !== 6) out.push(t);
  }
  return out;
}

function weigh(scale: ZonedTimeScale, times: readonly number[], from = 0, points?: Mutable<TimeScalePoint>[]): number[] {
  const list =
    points ?? times.map((t) => ({ time: scale.convertHorzItemToInternal(t as UTCTimestamp), timeWeight: 0 as TimeScalePoint["timeWeight"], originalTime: t }));
  scale.fillWeightsForPoints(list, from);
  return list.map((p) => p.timeWeight as number);
}

// The zone's own calendar, straight from the system: year, month and day of a bar's instant.
function calendar(barTime: number, timezone: string): { year: number; month: number; day: number } {
  const at = timezone === "Server" ? new Date(barTime * 1000) : new Date((barTime - BROKER) * 1000);
  const zone = timezone === "Server" ? "UTC" : timezone;
  const parts = new Intl.DateTimeFormat("en-US", { timeZone: zone, year: "numeric", month: "numeric", day: "numeric" }).formatToParts(at);
  const part = (type: string) => Number(parts.find((p) => p.type === type)?.value);
  return { year: part("year"), month: part("month"), day: part("day") };
}

function label(barTime: number, timezone: string, options: Intl.DateTimeFormatOptions): string {
  const at = timezone === "Server" ? new Date(barTime * 1000) : new Date((barTime - BROKER) * 1000);
  return new Intl.DateTimeFormat("en-US", { timeZone: timezone === "Server" ? "UTC" : timezone, ...options }).format(at);
}

const kindOf = (weight: number) =>
  weight >= TICK_MARK_WEIGHTS.year
    ? TICK_MARK_KINDS.year
    : weight >= TICK_MARK_WEIGHTS.month
      ? TICK_MARK_KINDS.month
      : weight >= TICK_MARK_WEIGHTS.day
        ? TICK_MARK_KINDS.dayOfMonth
        : TICK_MARK_KINDS.time;

describe("the time axis's marks", () => {
  const zones = ["Server", "UTC", "America/New_York", "Asia/Tokyo", "Asia/Kathmandu"];
  const frames = [
    ["H1", HOUR],
    ["H4", 4 * HOUR],
    ["D1", DAY],
  ] as const;
  const cases = zones.flatMap((zone) => frames.map(([name, step]) => [zone, name, step] as const));

  it.each(cases)("stand at the first bar of each day, month and year of %s, on %s, with its date", (zone, _, step) => {
    const ctx: TimeContext = { timezone: zone, hour12: false, brokerOffsetSec: BROKER };
    const scale = new ZonedTimeScale();
    scale.setTimeContext(ctx);
    const bars = brokerBars(step);
    const weights = weigh(scale, bars);
    const wrong: string[] = [];
    for (let i = 1; i < bars.length; i++) {
      const t = bars[i] as number;
      const was = calendar(bars[i - 1] as number, zone);
      const is = calendar(t, zone);
      const expected =
        was.year !== is.year ? TICK_MARK_WEIGHTS.year : was.month !== is.month ? TICK_MARK_WEIGHTS.month : was.day !== is.day ? TICK_MARK_WEIGHTS.day : null;
      const weight = weights[i] as number;
      const kind = kindOf(weight);
      if (expected === null ? weight >= TICK_MARK_WEIGHTS.day : weight !== expected) wrong.push(`${new Date(t * 1000).toISOString()} weighs ${weight}`);
      const shown = formatTickMark(t, kind, ctx);
      const want =
        kind === TICK_MARK_KINDS.year
          ? label(t, zone, { year: "numeric" })
          : kind === TICK_MARK_KINDS.month
            ? label(t, zone, { month: "short" })
            : kind === TICK_MARK_KINDS.dayOfMonth
              ? label(t, zone, { month: "short", day: "numeric" })
              : null;
      if (want !== null && shown !== want) wrong.push(`${new Date(t * 1000).toISOString()} reads ${shown}, not ${want}`);
    }
    expect(wrong).toEqual([]);
    // Marks of every kind were met: the table holds month starts and a new year.
    expect(weights.filter((w) => w === TICK_MARK_WEIGHTS.month).length).toBeGreaterThanOrEqual(1);
    expect(weights.filter((w) => w === TICK_MARK_WEIGHTS.year)).toHaveLength(1);
    // Intraday, the day marks are where the chart draws its session breaks.
    if (step < DAY) {
      const marked = bars.filter((_, i) => i > 0 && (weights[i] as number) >= TICK_MARK_WEIGHTS.day);
      expect(marked).toEqual(sessionBreakTimes(bars.map((time) => ({ time })), ctx));
    }
  });

  it("weighs bars added on the right as a whole fill does", () => {
    const scale = new ZonedTimeScale();
    scale.setTimeContext({ timezone: "America/New_York", hour12: false, brokerOffsetSec: BROKER });
    const bars = brokerBars(HOUR);
    const whole = weigh(scale, bars);
    const points = bars.map((t, i) => ({
      time: scale.convertHorzItemToInternal(t as UTCTimestamp),
      timeWeight: (i < 1000 ? whole[i] : 0) as TimeScalePoint["timeWeight"],
      originalTime: t,
    }));
    expect(weigh(scale, bars, 1000, points)).toEqual(whole);
  });
});
