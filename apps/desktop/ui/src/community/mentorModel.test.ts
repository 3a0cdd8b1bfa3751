import { describe, expect, it } from "vitest";
import { FEED_POLL, cappedDelay, cleanHandle, handleProblem, mentorEventDelay, nextPollDelay, shareBudget, symbolsMatch } from "./mentorModel";

describe("mentor sharing rules", () => {
  it.each([
    ["EURUSDm", "EURUSD", true],
    ["EURUSD.pro", "EURUSD", true],
    ["#EURUSD", "EURUSD", true],
    ["GOLD", "XAUUSD", true],
    ["silver", "XAGUSD", true],
    ["EURUSDPRO", "EURUSD", true],
    ["EURUSDPROX", "EURUSD", false],
    ["GBPUSD", "EURUSD", false],
    ["US500", "US500.cash", true],
    ["", "", true],
    ["#", "!", false],
  ])("%s and %s match: %s", (a, b, match) => {
    expect(symbolsMatch(a, b)).toBe(match);
    expect(symbolsMatch(b, a)).toBe(match);
  });

  it("shares the 400 drawings fairly, the smallest mentor first", () => {
    expect(shareBudget([10, 300, 300])).toEqual([10, 195, 195]);
    expect(shareBudget([300, 5])).toEqual([300, 5]);
    expect(shareBudget([500, 500, 500])).toEqual([133, 133, 134]);
  });

  it.each([
    ["@TrendDesk", null],
    ["  @ab ", "Use 3-20 characters."],
    ["a".repeat(21), "Use 3-20 characters."],
    ["9lives", "Start with a letter."],
    ["trend-desk", "Use only letters, digits and _."],
    ["xVarnellox", "That handle is reserved."],
  ])("the handle %s: %s", (text, problem) => {
    expect(handleProblem(text)).toBe(problem);
  });

  it("follows by the handle without its @", () => {
    expect(cleanHandle(" @TrendDesk ")).toBe("TrendDesk");
  });

  it("waits 3 s visible, 30 s hidden, 60 s with live events up, 15 s after an error, never past the list's refresh", () => {
    const base = { failed: false, polled: true, liveUp: false, hidden: false };
    expect([nextPollDelay(base), nextPollDelay({ ...base, hidden: true }), nextPollDelay({ ...base, liveUp: true }), nextPollDelay({ ...base, failed: true })]).toEqual([3000, 30_000, 60_000, 15_000]);
    expect(cappedDelay(30_000, 50_000)).toBe(10_000);
    expect(cappedDelay(3000, 70_000)).toBe(0);
    expect(mentorEventDelay(10_000, 9000, 0)).toBe(1000 + FEED_POLL.mentorMinMs);
    expect(mentorEventDelay(10_000, 0, 1)).toBe(FEED_POLL.mentorMinMs + FEED_POLL.mentorSpreadMs);
  });
});
