import { describe, expect, it } from "vitest";
import { SIM_BARS_EARLIEST, barStart, simBars } from "./bars";

const NOW = Date.UTC(2026, 5, 10, 12, 7, 30) / 1000; // a Wednesday

describe("simulated bars", () => {
  it("bar starts follow the timeframe, weeks on Sunday and months on the first", () => {
    expect(barStart(NOW, "M15")).toBe(Date.UTC(2026, 5, 10, 12, 0) / 1000);
    expect(barStart(NOW, "D1")).toBe(Date.UTC(2026, 5, 10) / 1000);
    expect(barStart(NOW, "W1")).toBe(Date.UTC(2026, 5, 7) / 1000);
    expect(new Date(barStart(NOW, "W1") * 1000).getUTCDay()).toBe(0);
    expect(barStart(NOW, "MN1")).toBe(Date.UTC(2026, 5, 1) / 1000);
  });

  it("are deterministic, oldest first, consistent and near the base price", () => {
    const a = simBars({ basePrice: 2645.2, timeframe: "M15", count: 300, nowSec: NOW });
    const b = simBars({ basePrice: 2645.2, timeframe: "M15", count: 300, nowSec: NOW });
    expect(a).toEqual(b);
    expect(a).toHaveLength(300);
    for (let i = 1; i < a.length; i++) expect(a[i]?.time).toBe((a[i - 1]?.time ?? 0) + 900);
    for (const bar of a) {
      expect(bar.high).toBeGreaterThanOrEqual(Math.max(bar.open, bar.close));
      expect(bar.low).toBeLessThanOrEqual(Math.min(bar.open, bar.close));
      expect(Number.isInteger(bar.volume) && bar.volume >= 120 && bar.volume <= 620).toBe(true);
      expect(Math.round(bar.close * 100) / 100).toBe(bar.close);
    }
    expect(Math.abs((a.at(-1)?.close ?? 0) - 2645.2)).toBeLessThan(5);
  });

  it("a page before a time ends just before it and matches the bars of a longer request", () => {
    const full = simBars({ basePrice: 1.0542, timeframe: "H1", count: 100, nowSec: NOW });
    const cut = full[60]?.time ?? 0;
    const page = simBars({ basePrice: 1.0542, timeframe: "H1", count: 10, before: cut, nowSec: NOW });
    expect(page).toEqual(full.slice(50, 60));
    expect(page.every((bar) => Math.round(bar.open * 1e5) / 1e5 === bar.open)).toBe(true);
  });

  it("stops at 2018-01-01 and at 5000 bars; count 0 gives none", () => {
    const monthly = simBars({ basePrice: 100, timeframe: "MN1", count: 5000, nowSec: NOW });
    expect(monthly[0]?.time).toBe(SIM_BARS_EARLIEST);
    expect(simBars({ basePrice: 100, timeframe: "M1", count: 20000, nowSec: NOW })).toHaveLength(5000);
    expect(simBars({ basePrice: 100, timeframe: "M1", count: 0, nowSec: NOW })).toEqual([]);
  });
});
