import { describe, expect, it } from "vitest";
import { tradeSummary } from "./stats";
import { readAnalyticsSummary } from "./summaryRecord";

describe("the service's analytics summary", () => {
  it("reads a full summary as the local statistics write it", () => {
    const local = tradeSummary([
      { side: "BUY", open: 1_767_600_000, close: 1_767_603_600, net: 25, r: 1.5, balanceBefore: 1000, symbol: "EURUSD" },
      { side: "SELL", open: 1_767_610_000, close: 1_767_613_600, net: -10, r: null, balanceBefore: 1025, symbol: "XAUUSD" },
    ]);
    const read = readAnalyticsSummary(JSON.parse(JSON.stringify({ ...local, accounts: [{ login: 7, trades: 2 }], account: 7 })));
    expect(read).toEqual({ ...local, accounts: [{ login: 7, trades: 2 }], account: 7 });
  });

  it("reads an older or hostile answer without failing: the overall figures, no breakdowns, only finite numbers", () => {
    const read = readAnalyticsSummary({
      overall: { trades: 3, netPnl: 12.5, winRatePct: 66.67 },
      equityCurve: [{ time: 1, cumulative: 2 }, { time: "x", cumulative: 3 }, null],
      pnlBySymbol: { EURUSD: 4, BAD: "many" },
      accounts: [{ login: 7, trades: 3 }, { login: -1 }, "x"],
      maxDrawdownUsd: Number.NaN,
    });
    expect(read).toMatchObject({ tradeCount: 3, netPnl: 12.5, winRatePct: 66.67, breakdowns: null, maxDrawdownUsd: 0, pnlBySymbol: { EURUSD: 4 }, accounts: [{ login: 7, trades: 3 }] });
    expect(read.equityCurve).toEqual([{ time: 1, cumulative: 2 }]);
    expect(() => readAnalyticsSummary("nope")).toThrow("Unexpected cloud API response");
  });

  it("puts a breakdown's buckets in their fixed order, filling the ones it lacks", () => {
    const read = readAnalyticsSummary({ breakdowns: { hours: [{ key: "15", trades: 2 }, { key: "09", trades: 1 }], sessions: [] } });
    expect(read.breakdowns?.hours).toHaveLength(24);
    expect(read.breakdowns?.hours.filter((h) => h.trades > 0).map((h) => h.key)).toEqual(["09", "15"]);
    expect(read.breakdowns?.sessions.map((s) => s.key)).toEqual(["asia", "london", "overlap", "newyork", "offhours"]);
    expect(read.breakdowns?.frequency.busiestHour).toBe(-1);
  });
});
