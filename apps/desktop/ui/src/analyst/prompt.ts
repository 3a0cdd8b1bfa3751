// What the model is told: the fixed system prompt, the answer schema and the scan summary.

import { priceDecimals, round2, roundTo } from "../terminal/numbers";
import type { Timeframe } from "../terminal/protocol";
import type { ScanResult, SetupKind, SetupResults } from "./scan/types";
import { setupName } from "./setupChoices";

export const SCHEMA_NAME = "trade_verdict";

export const SYSTEM_PROMPT = [
  "You are a senior price-action analyst inside the Varnello trading terminal.",
  "",
  "You receive a rule-based scan of one market: the trend on three timeframes (bias, higher and entry), the key liquidity levels around the current price, the trade candidates that a deterministic scanner found and that still wait for their entry, and each setup's backtested results on this market over the last month and the last year, once with a fixed risk:reward target and once with a next-liquidity-level target.",
  "",
  "Your task: read the market top-down, from the bias timeframe to the entry timeframe, and choose the single best candidate to trade now, or decide that no trade is worth taking.",
  "",
  "Rules:",
  "1. Choose only from the given candidates and levels, by their ids; never invent prices.",
  "2. The take-profit is one of the next three key levels on the profit side of the entry that are at least 1R away (where liquidity is most likely drawn next); prefer one at least 1.5R away; never a level beyond those three.",
  "3. Weigh the backtest honestly: a setup with a negative average R, or flagged as a small sample, needs clear confluence to be chosen, and your answer must say so when you choose it anyway.",
  "4. Prefer candidates that agree with the higher-timeframe and bias trends; a counter-trend pick must be justified.",
  "5. If no candidate is sound, answer no_trade and say what would make a trade worth taking.",
  "6. Write for a trader: plain, specific, short; refer only to the numbers that matter.",
  "7. Your answer is analysis to support the trader's own decision, not financial advice.",
].join("\n");

const text = (description?: string) => (description === undefined ? { type: "string" } : { type: "string", description });

export const VERDICT_SCHEMA: Record<string, unknown> = {
  type: "object",
  additionalProperties: false,
  required: ["decision", "candidateId", "targetLevelId", "bias", "confidence", "narrative", "rationale", "invalidation", "watch"],
  properties: {
    decision: { type: "string", enum: ["trade", "no_trade"] },
    candidateId: text('Id of the chosen candidate, e.g. "C1"; empty for no_trade.'),
    targetLevelId: text('Id of the key level used as take-profit, e.g. "L3"; empty for no_trade.'),
    bias: { type: "string", enum: ["bullish", "bearish", "neutral"] },
    confidence: { type: "string", enum: ["low", "medium", "high"] },
    narrative: text("Top-down read from the bias timeframe to the entry timeframe, 2-4 sentences."),
    rationale: text("Why this candidate and this target (or why no trade), 2-4 sentences."),
    invalidation: text("What would cancel the idea before or after entry, one sentence."),
    watch: text("What to watch next or how to manage the trade, one or two sentences."),
  },
};

export interface Timeframes {
  entry: Timeframe;
  htf: Timeframe;
  bias: Timeframe;
}

function targetSummary(r: SetupResults) {
  return {
    trades: r.wins + r.losses + r.timeouts,
    winRatePct: r.winRate === null ? null : Math.round(r.winRate * 100),
    avgR: r.avgR === null ? null : round2(r.avgR),
    maxLosingStreak: r.maxLosingStreak,
    smallSample: r.lowSample,
  };
}

/** The user prompt: the scan summarised as JSON between a heading and the question. */
export function buildUserPrompt(symbol: string, digits: number, timeframes: Timeframes, setups: readonly SetupKind[], automatic: boolean, rr: number, scan: ScanResult): string {
  const decimals = priceDecimals(digits);
  const price = (v: number) => roundTo(v, decimals);
  const summary = {
    market: symbol,
    timeframes,
    lookingFor: automatic ? "Any setup: pick the best one" : setups.map(setupName).join(", "),
    price: price(scan.context.price),
    atr: price(scan.context.atr),
    trend: scan.context.trend,
    fixedTargetR: rr,
    keyLevels: scan.levels.map((l) => ({ id: l.id, price: price(l.price), label: l.label })),
    candidates: scan.candidates.map((c) => ({
      id: c.id,
      setup: setupName(c.signal.setup),
      direction: c.signal.direction,
      entry: price(c.signal.entry),
      stop: price(c.signal.stop),
      riskAtr: round2(c.riskAtr),
      distanceFromPriceAtr: round2(c.distanceAtr),
      formedBarsAgo: c.ageBars,
      what: c.signal.note,
    })),
    backtest: scan.report.setups.map((r) => ({
      setup: setupName(r.setup),
      lastMonth: { fixedTarget: targetSummary(r.month.fixed), nextLevelTarget: targetSummary(r.month.level) },
      lastYear: {
        fixedTarget: targetSummary(r.year.fixed),
        nextLevelTarget: targetSummary(r.year.level),
        ...(r.year.complete ? {} : { note: "history covers less than a year" }),
      },
    })),
  };
  return `Scan of ${symbol} (entry timeframe ${timeframes.entry}):\n\n${JSON.stringify(summary, null, 1)}\n\nChoose the best candidate and take-profit level, or no_trade.`;
}
