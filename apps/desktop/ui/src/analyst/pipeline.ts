// One analysis from the chart's timeframe to a checked verdict: history on three timeframes,
// the scan on the worker, the model's answer, and the check of that answer against the scan.

import type { OhlcvBar, Timeframe } from "../terminal/protocol";
import type { BridgeTransport } from "../terminal/transport";
import type { HistoryOptions, PagedHistoryRequest } from "../replay";
import type { AiModel } from "./catalogue";
import { buildUserPrompt, SCHEMA_NAME, SYSTEM_PROMPT, VERDICT_SCHEMA, type Timeframes } from "./prompt";
import type { AnalysisAnswer, AnalysisRequest, Usage } from "./providers";
import { packBars } from "./scan/series";
import { SETUP_KINDS, type ScanInput, type ScanResult, type SetupKind } from "./scan/types";
import type { SetupChoice } from "./setupChoices";
import { checkVerdict, type VerdictOutcome } from "./verdict";

export const FIXED_RR = 2;
export const MIN_ENTRY_BARS = 200;
const YEAR_SEC = 365 * 86_400;
const MAX_BARS = { bias: 3000, htf: 3000, entry: 30_000 } as const;

/** The replay's paged history load, or a stand-in of the tests. */
export type LoadHistory = (transport: BridgeTransport, request: PagedHistoryRequest, options: HistoryOptions) => Promise<OhlcvBar[]>;

export type AnalysisStage = { stage: "history"; timeframe: Timeframe; bars: number } | { stage: "scan" } | { stage: "ai"; model: string };

export interface AnalysisResult {
  symbol: string;
  timeframes: Timeframes;
  setup: SetupChoice;
  rr: number;
  scan: ScanResult;
  outcome: VerdictOutcome;
  model: AiModel;
  usage: Usage | null;
  at: number;
}

/** What the pipeline calls outside itself; the app gives the real ones, tests fakes. */
export interface AnalysisServices {
  loadHistory: LoadHistory;
  scan(input: ScanInput, signal: AbortSignal): Promise<ScanResult>;
  ask(model: AiModel, key: string, request: AnalysisRequest): Promise<AnalysisAnswer>;
  now(): number;
}

export interface AnalysisInputs {
  transport: BridgeTransport;
  symbol: string;
  digits: number;
  spread: number;
  serverOffsetSec: number;
  paging: boolean;
  chartTimeframe: Timeframe;
  setup: SetupChoice;
  model: AiModel;
  apiKey: string;
  signal: AbortSignal;
  onStage(stage: AnalysisStage): void;
}

export function timeframeLadder(chart: Timeframe): Timeframes {
  switch (chart) {
    case "M1":
    case "M5":
      return { entry: "M5", htf: "H1", bias: "H4" };
    case "M15":
    case "M30":
    case "H1":
      return { entry: chart, htf: "H4", bias: "D1" };
    default:
      return { entry: "H4", htf: "D1", bias: "W1" };
  }
}

export async function runAnalysis(inputs: AnalysisInputs, services: AnalysisServices): Promise<AnalysisResult> {
  const timeframes = timeframeLadder(inputs.chartTimeframe);
  const since = Math.floor(services.now() / 1000) - YEAR_SEC;
  const load = async (which: keyof typeof MAX_BARS) => {
    const timeframe = timeframes[which];
    inputs.onStage({ stage: "history", timeframe, bars: 0 });
    return services.loadHistory(
      inputs.transport,
      { symbol: inputs.symbol, timeframe, since, maxBars: MAX_BARS[which] },
      { signal: inputs.signal, paging: inputs.paging, onProgress: (bars) => inputs.onStage({ stage: "history", timeframe, bars }) },
    );
  };
  const bias = await load("bias");
  const htf = await load("htf");
  const entry = await load("entry");
  if (entry.length < MIN_ENTRY_BARS)
    throw new Error(`Only ${entry.length} ${timeframes.entry} bars of ${inputs.symbol} are available; the analysis needs at least ${MIN_ENTRY_BARS}.`);

  inputs.onStage({ stage: "scan" });
  const setups: SetupKind[] = inputs.setup === "AUTO" ? [...SETUP_KINDS] : [inputs.setup];
  const scan = await services.scan(
    { setups, rr: FIXED_RR, spread: inputs.spread, serverOffsetSec: inputs.serverOffsetSec, entry: packBars(entry), htf: packBars(htf), bias: packBars(bias) },
    inputs.signal,
  );

  inputs.onStage({ stage: "ai", model: inputs.model.label });
  const answer = await services.ask(inputs.model, inputs.apiKey, {
    system: SYSTEM_PROMPT,
    prompt: buildUserPrompt(inputs.symbol, inputs.digits, timeframes, setups, inputs.setup === "AUTO", FIXED_RR, scan),
    schema: VERDICT_SCHEMA,
    schemaName: SCHEMA_NAME,
    signal: inputs.signal,
  });
  return {
    symbol: inputs.symbol,
    timeframes,
    setup: inputs.setup,
    rr: FIXED_RR,
    scan,
    outcome: checkVerdict(answer.data, scan, FIXED_RR),
    model: inputs.model,
    usage: answer.usage ?? null,
    at: services.now(),
  };
}
