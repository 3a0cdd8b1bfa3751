import { describe, expect, it } from "vitest";
import { countdownText, foldTick, secondsToNextBar } from "./liveBar";

const bar = { time: 1_700_000_100, open: 10, high: 11, low: 9, close: 10.5, volume: 4 };

describe("the live bar", () => {
  it("opens a new bar of one tick when a tick falls in a later bucket, and widens the bar otherwise", () => {
    const m15 = 900;
    const start = Math.floor(bar.time / m15) * m15;
    const live = { ...bar, time: start };
    expect(foldTick(live, 12, (start + m15 + 5) * 1000, "M15")).toEqual({ time: start + m15, open: 12, high: 12, low: 12, close: 12, volume: 1 });
    expect(foldTick(live, 8, (start + 30) * 1000, "M15")).toEqual({ time: start, open: 10, high: 11, low: 8, close: 8, volume: 5 });
    // A tick of an earlier bucket is folded into the live bar.
    expect(foldTick(live, 10.2, (start - 400) * 1000, "M15")).toMatchObject({ time: start, close: 10.2, volume: 5 });
  });

  it("puts a Thursday tick of W1 into the week that began on the preceding Sunday", () => {
    const thursday = Date.UTC(2026, 11, 31, 15, 20) / 1000;
    const sunday = Date.UTC(2026, 11, 27) / 1000;
    expect(foldTick({ ...bar, time: sunday - 7 * 86_400 }, 5, thursday * 1000, "W1").time).toBe(sunday);
  });

  it.each([
    [59, "00:59"],
    [299, "04:59"],
    [3909, "1:05:09"],
    [2 * 86_400 + 5 * 3600 + 7, "2d 05h"],
    [-3, "00:00"],
  ])("shows %i seconds left as %s", (seconds, text) => {
    expect(countdownText(seconds)).toBe(text);
  });

  it("counts down to the next bar, the next month for MN1", () => {
    expect(secondsToNextBar(Date.UTC(2026, 11, 31, 10, 14, 1) / 1000, "M15")).toBe(59);
    expect(secondsToNextBar(Date.UTC(2026, 1, 28, 23, 0) / 1000, "MN1")).toBe(3600);
  });
});
