// What the model is sent: the user prompt around the scan summary, and the system prompt's frame.
import { describe, expect, it } from "vitest";
import { buildUserPrompt, SYSTEM_PROMPT, VERDICT_SCHEMA } from "./prompt";
import { sampleResult } from "./testing";

const timeframes = { entry: "M15", htf: "H4", bias: "D1" } as const;

function scan() {
  const s = sampleResult().scan;
  const [c1] = s.candidates;
  if (c1 === undefined) throw new Error("the sample has candidates");
  s.candidates = [{ ...c1, riskAtr: 1.23456, distanceAtr: 0.5049, signal: { ...c1.signal, entry: 100.123456, stop: 99.0000049 } }];
  s.levels = [{ id: "L1", price: 102.987654, label: "HTF swing high · Previous day high" }];
  s.context = { ...s.context, price: 100.40000001, atr: 0.98765 };
  return s;
}

function summary(prompt: string): Record<string, unknown> {
  const head = "Scan of XAUUSD (entry timeframe M15):\n\n";
  const tail = "\n\nChoose the best candidate and take-profit level, or no_trade.";
  expect(prompt.startsWith(head)).toBe(true);
  expect(prompt.endsWith(tail)).toBe(true);
  const json = prompt.slice(head.length, prompt.length - tail.length);
  // Indented by one space per level.
  expect(json.split("\n")[1]).toBe(' "market": "XAUUSD",');
  return JSON.parse(json) as Record<string, unknown>;
}

describe("the user prompt", () => {
  it("summarises the scan with the symbol's digits, two-decimal ATR figures and each target's record", () => {
    const s = summary(buildUserPrompt("XAUUSD", 2, timeframes, ["SMC", "ICT", "SUPPLY_DEMAND", "TRENDLINE"], true, 2, scan()));
    expect(s).toMatchObject({
      market: "XAUUSD",
      timeframes,
      lookingFor: "Any setup: pick the best one",
      price: 100.4,
      atr: 0.99,
      trend: { entry: "up", htf: "up", bias: "up" },
      fixedTargetR: 2,
      keyLevels: [{ id: "L1", price: 102.99, label: "HTF swing high · Previous day high" }],
      candidates: [
        {
          id: "C1",
          setup: "Smart Money Concepts",
          direction: "long",
          entry: 100.12,
          stop: 99,
          riskAtr: 1.23,
          distanceFromPriceAtr: 0.5,
          formedBarsAgo: 2,
          what: "n",
        },
      ],
    });
    const [smc] = s["backtest"] as Record<string, Record<string, unknown>>[];
    expect(smc?.["setup"]).toBe("Smart Money Concepts");
    // 3 wins and 2 losses in the month; 14 and 12 in a year the history does not fully cover.
    expect(smc?.["lastMonth"]).toEqual({
      fixedTarget: { trades: 5, winRatePct: 60, avgR: 0.8, maxLosingStreak: 2, smallSample: true },
      nextLevelTarget: { trades: 5, winRatePct: 40, avgR: 0.2, maxLosingStreak: 2, smallSample: true },
    });
    expect(smc?.["lastYear"]).toMatchObject({ fixedTarget: { trades: 26, winRatePct: 54, avgR: 0.62, smallSample: false }, note: "history covers less than a year" });
  });

  it("names the requested setups, and leaves the note out when the history covers the year", () => {
    const s = scan();
    const [report] = s.report.setups;
    if (report === undefined) throw new Error("the sample has a report");
    report.year.complete = true;
    const read = summary(buildUserPrompt("XAUUSD", 2, timeframes, ["SMC", "SUPPLY_DEMAND"], false, 2, s));
    expect(read["lookingFor"]).toBe("Smart Money Concepts, Supply & Demand");
    expect((read["backtest"] as Record<string, Record<string, unknown>>[])[0]?.["lastYear"]).not.toHaveProperty("note");
  });

  it.each([400, -3, Number.NaN])("a broker's digits of %s still give a prompt, with prices kept within ten decimals", (digits) => {
    const read = summary(buildUserPrompt("XAUUSD", digits, timeframes, ["SMC"], false, 2, scan()));
    const entry = (read["candidates"] as { entry: number }[])[0]?.entry ?? Number.NaN;
    expect(Math.abs(entry - 100.123456)).toBeLessThan(1);
  });
});

describe("the system prompt and the schema", () => {
  it("starts with the role and ends with the seven rules; the schema requires all nine fields and nothing else", () => {
    const lines = SYSTEM_PROMPT.split("\n");
    expect(lines[0]).toBe("You are a senior price-action analyst inside the Varnello trading terminal.");
    expect(lines.filter((l) => /^[1-7]\. /.test(l))).toHaveLength(7);
    expect(lines.at(-1)).toMatch(/^7\. .*not financial advice\.$/);
    expect(VERDICT_SCHEMA["additionalProperties"]).toBe(false);
    expect(VERDICT_SCHEMA["required"]).toEqual(Object.keys(VERDICT_SCHEMA["properties"] as object));
    expect(VERDICT_SCHEMA["required"]).toHaveLength(9);
  });
});
