// The market scan's records: what the window sends the worker and what comes back.

export const SETUP_KINDS = ["SMC", "ICT", "SUPPLY_DEMAND", "TRENDLINE"] as const;
export type SetupKind = (typeof SETUP_KINDS)[number];
export type Direction = "long" | "short";
export type TrendWord = "up" | "down" | "unclear";

/** One series of bars as columns, oldest first; times in broker seconds. */
export interface Series {
  readonly length: number;
  readonly time: Float64Array;
  readonly open: Float64Array;
  readonly high: Float64Array;
  readonly low: Float64Array;
  readonly close: Float64Array;
}

/** One request: the three series packed five numbers a bar (time, open, high, low, close). */
export interface ScanInput {
  setups: SetupKind[];
  rr: number;
  spread: number;
  serverOffsetSec: number;
  entry: Float64Array;
  htf: Float64Array;
  bias: Float64Array;
}

export interface Swing {
  kind: "high" | "low";
  index: number;
  price: number;
  confirmedAt: number;
  /** Index of the first later bar beyond the price, or Infinity. */
  sweptAt: number;
}

export interface StructureEvent {
  index: number;
  kind: "BOS" | "CHOCH";
  direction: Direction;
  swing: Swing;
}

export interface Zone {
  top: number;
  bottom: number;
  fromIndex: number;
}

export interface Signal {
  setup: SetupKind;
  direction: Direction;
  index: number;
  entry: number;
  stop: number;
  zone: Zone;
  expiryBars: number;
  note: string;
  time: number;
  nextLevel: number | null;
}

export type OutcomeKind = "no_target" | "missed" | "expired" | "open" | "win" | "loss" | "timeout";

export interface TradeOutcome {
  outcome: OutcomeKind;
  target: number | null;
  fillIndex: number | null;
  exitIndex: number | null;
  r: number;
}

export interface SetupResults {
  signals: number;
  trades: number;
  wins: number;
  losses: number;
  timeouts: number;
  open: number;
  noTarget: number;
  winRate: number | null;
  avgR: number | null;
  totalR: number;
  profitFactor: number | null;
  maxLosingStreak: number;
  lowSample: boolean;
}

export interface PeriodResults {
  from: number;
  complete: boolean;
  fixed: SetupResults;
  level: SetupResults;
}

export interface ReplayedSignal {
  signal: Signal;
  fixed: TradeOutcome;
  level: TradeOutcome;
}

export interface SetupReport {
  setup: SetupKind;
  month: PeriodResults;
  year: PeriodResults;
  active: Signal[];
  recent: ReplayedSignal[];
}

export interface Candidate {
  id: string;
  signal: Signal;
  ageBars: number;
  distanceAtr: number;
  riskAtr: number;
  fixedTarget: number;
  zoneFromTime: number;
}

export interface KeyLevel {
  id: string;
  price: number;
  label: string;
}

export interface ScanResult {
  report: {
    rr: number;
    bars: { count: number; from: number; to: number };
    setups: SetupReport[];
  };
  ranked: SetupKind[];
  candidates: Candidate[];
  levels: KeyLevel[];
  context: {
    price: number;
    atr: number;
    lastTime: number;
    trend: { entry: TrendWord; htf: TrendWord; bias: TrendWord };
  };
}
