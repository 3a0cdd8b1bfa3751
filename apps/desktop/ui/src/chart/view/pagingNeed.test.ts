import { describe, expect, it } from "vitest";
import { normalizeDrawing } from "../model/normalizeDrawing";
import type { Drawing } from "../model/drawing";
import { earliestNeededTime, shouldPageForDrawings } from "./pagingNeed";

const STEP = 900;
const FIRST = 1_700_000_000;

function line(tool: string, t1: number, t2: number, style: Record<string, unknown> = {}): Drawing {
  const d = normalizeDrawing({
    id: `${tool}-${t1}`,
    tool,
    symbol: "XAUUSD",
    createdTimeframe: "M15",
    timeframes: ["M15"],
    locked: false,
    p1: { time: t1, price: 1 },
    p2: { time: t2, price: 2 },
    style,
  });
  if (d === null) throw new Error("the drawing did not normalise");
  return d;
}

describe("paging back for drawings", () => {
  it("a trend line starting 2,000 bars before the first bar pages back; one beyond the limit does not", () => {
    const start = FIRST - 2000 * STEP;
    const needed = earliestNeededTime([line("TRENDLINE", start, FIRST + 10 * STEP)], "XAUUSD", "M15", FIRST);
    expect(needed).toBe(start);
    expect(shouldPageForDrawings(needed, FIRST, STEP, 1500)).toBe(true);
    const far = FIRST - 99_000 * STEP;
    expect(shouldPageForDrawings(far, FIRST, STEP, 1500)).toBe(false);
  });

  it("needs only lines that reach into the chart or extend, on this symbol and timeframe", () => {
    const before = FIRST - 50 * STEP;
    const wholeBefore = line("TRENDLINE", before, before + 10 * STEP);
    expect(earliestNeededTime([wholeBefore], "XAUUSD", "M15", FIRST)).toBeNull();
    expect(earliestNeededTime([line("RAY", before, before + 10 * STEP)], "XAUUSD", "M15", FIRST)).toBe(before);
    expect(earliestNeededTime([line("TRENDLINE", before, before + 10 * STEP, { extendRight: true })], "XAUUSD", "M15", FIRST)).toBe(before);
    expect(earliestNeededTime([line("RECTANGLE", before, FIRST + STEP)], "XAUUSD", "M15", FIRST)).toBeNull();
    expect(earliestNeededTime([line("TRENDLINE", before, FIRST + STEP)], "XAUUSD", "H1", FIRST)).toBeNull();
  });
});
