// The Risk Guard's two rule records and the views the program answers with, as the native side
// writes them: the keys in its order, the same required keys and fallbacks when read.

export type StopLossMode = "free" | "afterProgress" | "fixed";
export const STOP_LOSS_MODES: readonly StopLossMode[] = ["free", "afterProgress", "fixed"];

export interface RiskRules {
  dailyLossLimitUsd: number;
  maxLossLimitUsd: number;
  maxRiskPerTradePct: number;
  autoFlattenOnBreach: boolean;
  newsFilterEnabled: boolean;
  newsBufferMinutes: number;
  requireStopLoss: boolean;
  maxOpenRiskPct: number;
  lossStreakLimit: number;
  lossStreakPauseMinutes: number;
  blockAveragingDown: boolean;
}

export interface DisciplineRules {
  stopLossMode: StopLossMode;
  breakevenAtR: number;
  trailAfterPct: number;
  noWideningStopLoss: boolean;
  lockTakeProfit: boolean;
  confirmManualClose: boolean;
  maxTradesPerDay: number;
}

/** The account the Risk Guard follows (null: the default rules), the rules in force and the looser ones waiting. */
export interface RulesView<R> {
  accountLogin: number | null;
  rules: R;
  pendingRules: R | null;
}
export type RiskRulesView = RulesView<RiskRules>;
export type DisciplineRulesView = RulesView<DisciplineRules>;

/** What the Risk Guard keeps when nothing was ever set. */
export const DEFAULT_RISK_RULES: RiskRules = {
  dailyLossLimitUsd: 0,
  maxLossLimitUsd: 0,
  maxRiskPerTradePct: 2,
  autoFlattenOnBreach: true,
  newsFilterEnabled: false,
  newsBufferMinutes: 10,
  requireStopLoss: true,
  maxOpenRiskPct: 0,
  lossStreakLimit: 0,
  lossStreakPauseMinutes: 60,
  blockAveragingDown: false,
};

export const DEFAULT_DISCIPLINE_RULES: DisciplineRules = {
  stopLossMode: "free",
  breakevenAtR: 1,
  trailAfterPct: 50,
  noWideningStopLoss: false,
  lockTakeProfit: false,
  confirmManualClose: false,
  maxTradesPerDay: 0,
};

export const RULES_UNREADABLE_TEXT = "The program sent rules this window cannot read";

type Kind = "number" | "integer" | "boolean";
// Risk keys in record order; the first six are required, the rest fall back to the defaults.
const RISK_KEYS: readonly [keyof RiskRules, Kind][] = [
  ["dailyLossLimitUsd", "number"],
  ["maxLossLimitUsd", "number"],
  ["maxRiskPerTradePct", "number"],
  ["autoFlattenOnBreach", "boolean"],
  ["newsFilterEnabled", "boolean"],
  ["newsBufferMinutes", "integer"],
  ["requireStopLoss", "boolean"],
  ["maxOpenRiskPct", "number"],
  ["lossStreakLimit", "integer"],
  ["lossStreakPauseMinutes", "integer"],
  ["blockAveragingDown", "boolean"],
];
const RISK_REQUIRED = 6;
const DISCIPLINE_KEYS: readonly [Exclude<keyof DisciplineRules, "stopLossMode">, Kind][] = [
  ["breakevenAtR", "number"],
  ["trailAfterPct", "number"],
  ["noWideningStopLoss", "boolean"],
  ["lockTakeProfit", "boolean"],
  ["confirmManualClose", "boolean"],
  ["maxTradesPerDay", "integer"],
];

function isKind(value: unknown, kind: Kind): boolean {
  if (kind === "boolean") return typeof value === "boolean";
  if (typeof value !== "number" || !Number.isFinite(value)) return false;
  return kind === "number" || Number.isInteger(value);
}

function objectOf(value: unknown): Record<string, unknown> | null {
  return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

export function readRiskRules(value: unknown): RiskRules | null {
  const o = objectOf(value);
  if (!o) return null;
  const out: Record<string, unknown> = { ...DEFAULT_RISK_RULES };
  for (const [i, [key, kind]] of RISK_KEYS.entries()) {
    if (o[key] === undefined && i >= RISK_REQUIRED) continue;
    if (!isKind(o[key], kind)) return null;
    out[key] = o[key];
  }
  return out as unknown as RiskRules;
}

export function readDisciplineRules(value: unknown): DisciplineRules | null {
  const o = objectOf(value);
  if (!o) return null;
  const out: Record<string, unknown> = { ...DEFAULT_DISCIPLINE_RULES };
  if (o["stopLossMode"] !== undefined) {
    if (!STOP_LOSS_MODES.includes(o["stopLossMode"] as StopLossMode)) return null;
    out["stopLossMode"] = o["stopLossMode"];
  }
  for (const [key, kind] of DISCIPLINE_KEYS) {
    if (o[key] === undefined) continue;
    if (!isKind(o[key], kind)) return null;
    out[key] = o[key];
  }
  return out as unknown as DisciplineRules;
}

function readView<R>(value: unknown, readRules: (v: unknown) => R | null): RulesView<R> | null {
  const o = objectOf(value);
  if (!o) return null;
  const login = o["accountLogin"];
  if (login !== null && !(typeof login === "number" && Number.isSafeInteger(login))) return null;
  const rules = readRules(o["rules"]);
  if (rules === null) return null;
  const pending = o["pendingRules"] === null ? null : readRules(o["pendingRules"]);
  if (o["pendingRules"] !== null && pending === null) return null;
  return { accountLogin: login, rules, pendingRules: pending };
}

export function readRiskRulesView(value: unknown): RiskRulesView | null {
  return readView(value, readRiskRules);
}

export function readDisciplineRulesView(value: unknown): DisciplineRulesView | null {
  return readView(value, readDisciplineRules);
}
