import { describe, expect, it } from "vitest";
import { scanWith } from "./testing";
import { checkVerdict, EMPTY_ANSWER } from "./verdict";

const answer = (over: Record<string, unknown>) => ({
  decision: "trade",
  candidateId: "C1",
  targetLevelId: "L3",
  bias: "bullish",
  confidence: "high",
  narrative: "n",
  rationale: "r",
  invalidation: "i",
  watch: "w",
  ...over,
});

describe("checkVerdict", () => {
  it("takes the AI's target when it is one of the three nearest levels at least 1R away", () => {
    const { plan, warnings } = checkVerdict(answer({}), scanWith(103), 2);
    expect(warnings).toEqual([]);
    expect(plan).toMatchObject({ target: 102.5, targetLabel: "Previous day high", targetSource: "ai", rr: 2.5 });
  });

  it.each([
    ["L1", 103, "The AI's target (Bias swing high, 6.0R) is beyond the next key levels; the scanner's target is used instead.", { target: 103, targetLabel: "Next liquidity level", targetSource: "next_level", rr: 3 }],
    ["L1", null, "The AI's target (Bias swing high, 6.0R) is beyond the next key levels; the scanner's target is used instead.", { target: 102, targetLabel: "Fixed 2R", targetSource: "fixed", rr: 2 }],
    ["L5", null, "The AI's target (Entry swing high) is less than 1R away or on the wrong side; the scanner's target is used instead.", { targetSource: "fixed" }],
    ["L6", null, "The AI's target (Previous day low) is less than 1R away or on the wrong side; the scanner's target is used instead.", { targetSource: "fixed" }],
    ["L99", null, "The AI's target level (L99) is not in the scan; the scanner's target is used instead.", { targetSource: "fixed" }],
    ["", null, "The AI's target level (none) is not in the scan; the scanner's target is used instead.", { targetSource: "fixed" }],
  ])("target %s (next level %s) warns and falls back", (targetLevelId, next, warning, plan) => {
    const outcome = checkVerdict(answer({ targetLevelId }), scanWith(next), 2);
    expect(outcome.warnings).toEqual([warning]);
    expect(outcome.plan).toMatchObject(plan);
  });

  it("a candidate outside the scan shows no trade", () => {
    const outcome = checkVerdict(answer({ candidateId: "C9" }), scanWith(null), 2);
    expect(outcome.plan).toBeNull();
    expect(outcome.verdict.decision).toBe("no_trade");
    expect(outcome.warnings).toEqual(["The AI chose a setup that is not in the scan (C9); no trade is shown."]);
  });

  it("a no_trade verdict never warns, whatever it names", () => {
    expect(checkVerdict(answer({ decision: "no_trade", candidateId: "C9", targetLevelId: "L99" }), scanWith(null), 2)).toMatchObject({ plan: null, warnings: [] });
  });

  it("normalises every field: unknown words to their defaults, text only, capped, control characters out", () => {
    const { verdict } = checkVerdict(
      answer({ decision: "maybe", bias: "sideways", confidence: 9, narrative: `x\u0000y${"z".repeat(2000)}`, rationale: { html: "<b>" }, candidateId: "  C1234567890123 ", watch: "  keep\u001b[2J calm  " }),
      scanWith(null),
      2,
    );
    expect(verdict).toMatchObject({ decision: "no_trade", bias: "neutral", confidence: "low", rationale: "", candidateId: "C123456789", watch: "keep[2J calm" });
    expect(verdict.narrative).toHaveLength(900);
    expect(verdict.narrative.startsWith("xyz")).toBe(true);
  });

  it.each([null, "text", 3, []])("an answer that is not an object (%j) fails", (data) => {
    expect(() => checkVerdict(data, scanWith(null), 2)).toThrow(EMPTY_ANSWER);
  });
});
