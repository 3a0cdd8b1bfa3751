// Hand-made scan results and analysis results for the verdict, panel and drawing tests.

import { findModel, type AiModel } from "./catalogue";
import type { AnalysisResult } from "./pipeline";
import type { Candidate, ScanResult, SetupResults } from "./scan/types";
import { checkVerdict } from "./verdict";

// A long at 100 with its stop at 99 (1R = 1) and levels at known distances.
export function scanWith(nextLevel: number | null): ScanResult {
  const candidate: Candidate = {
    id: "C1",
    signal: { setup: "SMC", direction: "long", index: 10, entry: 100, stop: 99, zone: { top: 100, bottom: 99.2, fromIndex: 8 }, expiryBars: 40, note: "n", time: 1, nextLevel },
    ageBars: 2,
    distanceAtr: 0.5,
    riskAtr: 1,
    fixedTarget: 102,
    zoneFromTime: 1,
  };
  return {
    report: { rr: 2, bars: { count: 300, from: 0, to: 1 }, setups: [] },
    ranked: ["SMC"],
    candidates: [candidate, { ...candidate, id: "C2" }, { ...candidate, id: "C3" }],
    levels: [
      { id: "L1", price: 106, label: "Bias swing high" },
      { id: "L2", price: 104, label: "HTF swing high" },
      { id: "L3", price: 102.5, label: "Previous day high" },
      { id: "L4", price: 101.5, label: "Entry swing high" },
      { id: "L5", price: 100.5, label: "Entry swing high" },
      { id: "L6", price: 98, label: "Previous day low" },
    ],
    context: { price: 100.4, atr: 1, lastTime: 1, trend: { entry: "up", htf: "up", bias: "up" } },
  };
}


const results = (wins: number, losses: number): SetupResults => ({
  signals: wins + losses,
  trades: wins + losses,
  wins,
  losses,
  timeouts: 0,
  open: 0,
  noTarget: 0,
  winRate: wins + losses > 0 ? wins / (wins + losses) : null,
  avgR: wins + losses > 0 ? (2 * wins - losses) / (wins + losses) : null,
  totalR: 2 * wins - losses,
  profitFactor: losses > 0 ? (2 * wins) / losses : null,
  maxLosingStreak: 2,
  lowSample: wins + losses < 20,
});

/** A finished analysis of XAUUSD on an M15 chart whose verdict takes C1 to L3. */
export function sampleResult(answer: Record<string, unknown> = {}): AnalysisResult {
  const scan = scanWith(103);
  scan.report.setups = [
    {
      setup: "SMC",
      month: { from: 0, complete: true, fixed: results(3, 2), level: results(2, 3) },
      year: { from: 0, complete: false, fixed: results(14, 12), level: results(9, 10) },
      active: [],
      recent: [],
    },
  ];
  const verdict = {
    decision: "trade",
    candidateId: "C1",
    targetLevelId: "L3",
    bias: "bullish",
    confidence: "medium",
    narrative: "Up on the daily.",
    rationale: "In line with both trends.",
    invalidation: "A close under the zone.",
    watch: "",
    ...answer,
  };
  return {
    symbol: "XAUUSD",
    timeframes: { entry: "M15", htf: "H4", bias: "D1" },
    setup: "SMC",
    rr: 2,
    scan,
    outcome: checkVerdict(verdict, scan, 2),
    model: findModel("gpt-6.2-sol") as AiModel,
    usage: null,
    at: Date.UTC(2026, 11, 31, 9, 5),
  };
}
