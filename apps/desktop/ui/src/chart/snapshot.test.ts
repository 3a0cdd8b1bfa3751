import { describe, expect, it } from "vitest";
import { chartCaption, frameMeasures, snapshotFileName } from "./snapshot";

describe("chart snapshots", () => {
  const time = new Date(2025, 2, 5, 14, 7, 9);
  it.each([
    ["XAUUSD", "Varnello_XAUUSD_M15_2025-03-05_14-07-09.png"],
    ["EUR/USD#", "Varnello_EUR-USD_M15_2025-03-05_14-07-09.png"],
    ["#//", "Varnello_chart_M15_2025-03-05_14-07-09.png"],
  ])("names a snapshot of %s %s", (symbol, name) => {
    expect(snapshotFileName({ symbol, timeframe: "M15" }, time)).toBe(name);
  });

  it("frames a picture on a display of ratio 2 with 132 more pixels than the chart", () => {
    const m = frameMeasures(2);
    expect([m.header, m.footer, m.header + m.footer]).toEqual([80, 52, 132]);
    expect(frameMeasures(0).header).toBe(40);
  });

  it("captions a replay on the simulator with both notes", () => {
    expect(chartCaption("XAUUSD", "M15", true, true)).toEqual({ symbol: "XAUUSD", timeframe: "M15", note: "Simulator · Replay" });
    expect(chartCaption("XAUUSD", "M15", false, false)).toEqual({ symbol: "XAUUSD", timeframe: "M15" });
  });
});
