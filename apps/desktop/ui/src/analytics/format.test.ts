import { describe, expect, it } from "vitest";
import { compactMoney, heldTime, hourLabel, hourRange, money, monthLabel, percent, rScale, rText, signedMoney, weekdayName, xOfY } from "./format";
import { calendarMonths, dayAlpha, monthWeeks } from "./calendarMonths";
import { columnScale, profitFactorFill } from "./AnalyticsView";

describe("display formats", () => {
  it.each([
    ["money", money(-12.5), "−$12.50"],
    ["money of thousands", money(1234.5), "$1,234.50"],
    ["signed money", signedMoney(1234), "+$1,234.00"],
    ["signed money of 0", signedMoney(0), "$0.00"],
    ["signed money that rounds to 0", signedMoney(-0.004), "$0.00"],
    ["compact money from 10,000", compactMoney(12_345), "+$12k"],
    ["compact money from 1,000", compactMoney(-1500), "−$1.5k"],
    ["compact money below 1,000", compactMoney(950.4), "+$950"],
    ["compact money of 0", compactMoney(0), "$0"],
    ["percent", percent(1.25), "+1.25%"],
    ["R", rText(-0.5), "−0.50R"],
    ["R on a scale", rScale(1.5), "+1.5R"],
    ["whole R on a scale", rScale(2), "+2R"],
    ["held time of 0", heldTime(0), "—"],
    ["held time under an hour", heldTime(45 * 60), "45m"],
    ["held time of 59.5 minutes", heldTime(59 * 60 + 30), "1h 0m"],
    ["held time of 1h 59.6m", heldTime(3600 + 59 * 60 + 36), "2h 0m"],
    ["held time past an hour", heldTime(2 * 3600 + 5 * 60), "2h 5m"],
    ["x of y", xOfY(3, 7), "3 of 7"],
    ["x of y when all count", xOfY(7, 7), ""],
    ["hour label, 24-hour", hourLabel(9, false), "09"],
    ["hour label, 12-hour morning", hourLabel(9, true), "9a"],
    ["hour label, noon", hourLabel(12, true), "12p"],
    ["hour label, midnight", hourLabel(0, true), "12a"],
    ["hour range, 24-hour", hourRange(14, false), "14:00–14:59"],
    ["hour range, 12-hour", hourRange(14, true), "2:00–2:59 PM"],
    ["month label", monthLabel("2025-03"), "Mar 2025"],
    ["short month label", monthLabel("2025-03", true), "Mar"],
    ["weekday name", weekdayName("Sun"), "Sunday"],
  ])("%s", (_, shown, expected) => {
    expect(shown).toBe(expected);
  });
});

describe("chart and ring measures", () => {
  it.each([
    ["a profit factor of 4.2 fills the ring", 4.2, 1],
    ["0.9 fills 30 %", 0.9, 0.3],
    ["a negative one fills nothing", -1, 0],
  ])("%s", (_, pf, fill) => {
    expect(profitFactorFill(pf)).toBeCloseTo(fill, 10);
  });

  it("puts the top of the win-rate scale at 100 and zero where the values place it", () => {
    expect(columnScale([40, 60, null], "winRate")).toEqual({ top: 100, bottom: 0, span: 100, zeroPct: 100 });
    expect(columnScale([30, -10, null], "net")).toEqual({ top: 30, bottom: -10, span: 40, zeroPct: 75 });
    expect(columnScale([null, 0], "net")).toEqual({ top: 0, bottom: 0, span: 1, zeroPct: 0 });
  });

  it("colours a day between 0.10 and 0.50 of its month's largest value", () => {
    expect([dayAlpha(100, 100), dayAlpha(25, 100), dayAlpha(0.0001, 100)]).toEqual(["0.50", "0.20", "0.10"]);
  });
});

describe("calendar months", () => {
  it("runs from the first day's month to today's and starts weeks on Monday", () => {
    expect(calendarMonths([{ date: "2025-11-20", trades: 1, wins: 1, netPnl: 1, returnPct: 0, returnTrades: 0 }], "2026-01-02")).toEqual(["2025-11", "2025-12", "2026-01"]);
    expect(calendarMonths([], "2026-01-02")).toEqual(["2026-01"]);
    // 1 March 2026 is a Sunday: six blanks before it.
    const weeks = monthWeeks("2026-03");
    expect(weeks[0]).toEqual([null, null, null, null, null, null, "2026-03-01"]);
    expect(weeks.flat().filter((d) => d !== null)).toHaveLength(31);
    expect(weeks.every((w) => w.length === 7)).toBe(true);
  });
});
