// The model's answer checked against the scan: only the scan's candidates and its key levels
// can make a plan, and a target outside the allowed ones falls back to the scanner's own.

import { cleanText } from "./aiError";
import type { Candidate, ScanResult } from "./scan/types";

export interface Verdict {
  decision: "trade" | "no_trade";
  candidateId: string;
  targetLevelId: string;
  bias: "bullish" | "bearish" | "neutral";
  confidence: "low" | "medium" | "high";
  narrative: string;
  rationale: string;
  invalidation: string;
  watch: string;
}

export interface TradePlan {
  candidate: Candidate;
  target: number;
  targetLabel: string;
  targetSource: "ai" | "next_level" | "fixed";
  rr: number;
}

export interface VerdictOutcome {
  verdict: Verdict;
  plan: TradePlan | null;
  warnings: string[];
}

export const EMPTY_ANSWER = "The AI answer was empty. Try again.";

function oneOf<T extends string>(value: unknown, allowed: readonly T[], fallback: T): T {
  return allowed.find((a) => a === value) ?? fallback;
}

export function normalizeVerdict(data: Record<string, unknown>): Verdict {
  return {
    decision: oneOf(data["decision"], ["trade", "no_trade"], "no_trade"),
    candidateId: cleanText(data["candidateId"], 10),
    targetLevelId: cleanText(data["targetLevelId"], 10),
    bias: oneOf(data["bias"], ["bullish", "bearish", "neutral"], "neutral"),
    confidence: oneOf(data["confidence"], ["low", "medium", "high"], "low"),
    narrative: cleanText(data["narrative"], 900),
    rationale: cleanText(data["rationale"], 900),
    invalidation: cleanText(data["invalidation"], 400),
    watch: cleanText(data["watch"], 400),
  };
}

/** The candidate's distance to a price in R, positive on the profit side. */
export function rMultiple(candidate: Candidate, price: number): number {
  const { entry, stop, direction } = candidate.signal;
  const risk = Math.abs(entry - stop);
  return (direction === "long" ? price - entry : entry - price) / risk;
}

export function checkVerdict(answer: unknown, scan: ScanResult, rr: number): VerdictOutcome {
  if (typeof answer !== "object" || answer === null || Array.isArray(answer)) throw new Error(EMPTY_ANSWER);
  const verdict = normalizeVerdict(answer as Record<string, unknown>);
  if (verdict.decision === "no_trade") return { verdict, plan: null, warnings: [] };
  const candidate = scan.candidates.find((c) => c.id === verdict.candidateId);
  if (candidate === undefined) {
    return {
      verdict: { ...verdict, decision: "no_trade" },
      plan: null,
      warnings: [`The AI chose a setup that is not in the scan (${verdict.candidateId || "none"}); no trade is shown.`],
    };
  }
  const allowed = scan.levels
    .map((level) => ({ level, r: rMultiple(candidate, level.price) }))
    .filter((x) => x.r >= 1)
    .sort((a, b) => a.r - b.r)
    .slice(0, 3);
  const chosen = allowed.find((x) => x.level.id === verdict.targetLevelId);
  if (chosen !== undefined) {
    return { verdict, plan: { candidate, target: chosen.level.price, targetLabel: chosen.level.label, targetSource: "ai", rr: chosen.r }, warnings: [] };
  }
  const level = scan.levels.find((l) => l.id === verdict.targetLevelId);
  let warning: string;
  if (level === undefined) warning = `The AI's target level (${verdict.targetLevelId || "none"}) is not in the scan; the scanner's target is used instead.`;
  else {
    const r = rMultiple(candidate, level.price);
    warning =
      r >= 1
        ? `The AI's target (${level.label}, ${r.toFixed(1)}R) is beyond the next key levels; the scanner's target is used instead.`
        : `The AI's target (${level.label}) is less than 1R away or on the wrong side; the scanner's target is used instead.`;
  }
  const next = candidate.signal.nextLevel;
  const plan: TradePlan =
    next !== null
      ? { candidate, target: next, targetLabel: "Next liquidity level", targetSource: "next_level", rr: rMultiple(candidate, next) }
      : { candidate, target: candidate.fixedTarget, targetLabel: `Fixed ${rr}R`, targetSource: "fixed", rr };
  return { verdict, plan, warnings: [warning] };
}
