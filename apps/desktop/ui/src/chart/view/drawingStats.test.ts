import { describe, expect, it } from "vitest";
import { spanText, statsLines } from "./drawingStats";

describe("drawing statistics", () => {
  it("reads a rise and a fall in price, percent and points, with bars, time and angle in full", () => {
    const a = { time: 1_700_000_000, price: 2000 };
    const b = { time: 1_700_000_000 + 2 * 86_400 + 5 * 3600, price: 2012.5 };
    expect(statsLines(a, b, "compact", 2, 0.01, 900, null)).toEqual(["+12.50 (+0.63%)  +1,250 pts"]);
    expect(statsLines(a, b, "full", 2, 0.01, 900, 31.25)).toEqual(["+12.50 (+0.63%)  +1,250 pts", "212 bars, 2d 5h  ∠ 31.3°"]);
    expect(statsLines(b, a, "compact", 2, 0.01, 900, null)).toEqual(["-12.50 (-0.62%)  -1,250 pts"]);
    expect(statsLines({ time: 0, price: 0 }, { time: 60, price: 1 }, "compact", 1, 0, 60, null)).toEqual(["+1.0 (+0.00%)  +0 pts"]);
  });

  it.each([
    [45 * 60, "45m"],
    [3 * 3600 + 12 * 60, "3h 12m"],
    [2 * 86_400 + 5 * 3600, "2d 5h"],
  ])("writes %i seconds as %s", (s, text) => expect(spanText(s)).toBe(text));
});
