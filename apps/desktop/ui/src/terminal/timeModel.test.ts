import { describe, expect, it } from "vitest";
import {
  DEFAULT_TIME_SETTINGS,
  barTimeToDisplay,
  estimateBrokerOffset,
  formatBrokerClock,
  formatBrokerDateTime,
  formatClock,
  type TimeContext,
} from "./timeModel";

// 2023-11-14 22:13:20 UTC.
const T = 1_700_000_000;

function ctx(timezone: string, brokerOffsetSec: number, hour12 = false): TimeContext {
  return { timezone, hour12, brokerOffsetSec };
}

describe("broker time to the display zone", () => {
  it.each([
    // zone, broker offset, broker-clock seconds, shown
    ["UTC", 7_200, T, "2023-11-14 20:13"],
    ["UTC", 0, T, "2023-11-14 22:13"],
    ["UTC", -18_000, T, "2023-11-15 03:13"],
    ["Server", 7_200, T, "2023-11-14 22:13"],
    ["Europe/London", 7_200, T, "2023-11-14 20:13"],
    // Summer: London is an hour ahead of UTC; the broker two hours.
    ["Europe/London", 10_800, 1_690_000_000, "2023-07-22 02:26"],
    ["Asia/Kolkata", 7_200, T, "2023-11-15 01:43"],
    ["America/New_York", 7_200, T, "2023-11-14 15:13"],
    // A zone the system does not know shows UTC.
    ["Mars/Olympus", 7_200, T, "2023-11-14 20:13"],
  ])("%s, offset %d: %d shows %s", (zone, offset, sec, shown) => {
    expect(formatBrokerDateTime(sec, ctx(zone, offset))).toBe(shown);
  });

  it("the defaults are UTC on a 24-hour clock, and the broker offset is always taken off", () => {
    const at = { ...DEFAULT_TIME_SETTINGS, brokerOffsetSec: 7_200 };
    expect(barTimeToDisplay(T, at)).toEqual({ sec: T - 7_200, timeZone: "UTC" });
    expect(formatBrokerClock(T, at)).toBe("20:13");
  });

  it.each([
    [false, false, "20:13"],
    [true, false, "8:13 PM"],
    [false, true, "20:13:20"],
    [true, true, "8:13:20 PM"],
  ])("12-hour %s, seconds %s: %s", (hour12, seconds, shown) => {
    expect(formatClock(barTimeToDisplay(T, ctx("UTC", 7_200)), hour12, seconds)).toBe(shown);
  });

  it("midnight reads 00:00 on the 24-hour clock and 12:00 AM on the 12-hour one", () => {
    const midnight = Date.UTC(2026, 0, 1) / 1000;
    expect(formatBrokerDateTime(midnight, ctx("UTC", 0))).toBe("2026-01-01 00:00");
    expect(formatBrokerDateTime(midnight, ctx("UTC", 0, true))).toBe("2026-01-01 12:00 AM");
  });
});

describe("the broker offset from the clock difference", () => {
  it.each([
    [7_190, 7_200],
    [451, 900],
    [449, 0],
    [-449, 0],
    [-3_650, -3_600],
    [50_400, 50_400],
    [15 * 3600, null],
    [Number.NaN, null],
  ])("a server %d s ahead gives %s", (ahead, offset) => {
    expect(estimateBrokerOffset(T + ahead, T)).toBe(offset);
  });
});
