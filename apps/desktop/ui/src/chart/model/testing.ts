// Test builders of the chart model's tests.

import { defaultDrawingStyle } from "../tools/registry";
import type { Drawing } from "./drawing";

/** A trend line on XAUUSD M15 from (0, 2000) to (60, 2010) unless told otherwise; the style is the tool's own. */
export function testDrawing(id: string, overrides: Partial<Drawing> = {}): Drawing {
  const tool = overrides.tool ?? "TRENDLINE";
  return {
    id,
    tool,
    symbol: "XAUUSD",
    createdTimeframe: "M15",
    timeframes: ["M15"],
    locked: false,
    p1: { time: 0, price: 2000 },
    p2: { time: 60, price: 2010 },
    style: defaultDrawingStyle(tool),
    ...overrides,
  };
}
