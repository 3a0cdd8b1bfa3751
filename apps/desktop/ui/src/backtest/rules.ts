// A backtest session's own copy of the Risk Guard and discipline rules. Nothing is blocked in
// a backtest: the rules a command breaks become warnings shown after it went through.

import { round2 } from "../terminal/numbers";
import type { OrderSide } from "../terminal/protocol";
import { DEFAULT_DISCIPLINE_RULES, STOP_LOSS_MODES, type DisciplineRules, type RiskRules } from "../terminal/rulesRecords";
import { readStorage, writeStorage } from "../terminal/storage";
import { objectOf } from "./fields";
import { equity, floatingResult, riskToStop, type BacktestAccount } from "./simulator";

export interface BacktestRules {
  risk: RiskRules;
  discipline: DisciplineRules;
}

export const BACKTEST_RULES_KEY = "tj.backtest.rules";

type Field = { kind: "switch" } | { kind: "number"; min: number; max: number; whole?: boolean };

const num = (min: number, max: number, whole = false): Field => ({ kind: "number", min, max, whole });
const SWITCH: Field = { kind: "switch" };

const RISK_FIELDS: Readonly<Record<keyof RiskRules, Field>> = {
  dailyLossLimitUsd: num(0, 1_000_000_000),
  maxLossLimitUsd: num(0, 1_000_000_000),
  maxRiskPerTradePct: num(0, 100),
  autoFlattenOnBreach: SWITCH,
  newsFilterEnabled: SWITCH,
  newsBufferMinutes: num(0, 1440),
  requireStopLoss: SWITCH,
  maxOpenRiskPct: num(0, 100),
  lossStreakLimit: num(0, 20, true),
  lossStreakPauseMinutes: num(1, 1440),
  blockAveragingDown: SWITCH,
};

const DISCIPLINE_FIELDS: Readonly<Record<Exclude<keyof DisciplineRules, "stopLossMode">, Field>> = {
  breakevenAtR: num(0, 100),
  trailAfterPct: num(0, 100),
  noWideningStopLoss: SWITCH,
  lockTakeProfit: SWITCH,
  confirmManualClose: SWITCH,
  maxTradesPerDay: num(0, 1000, true),
};

export const DEFAULT_BACKTEST_RULES: BacktestRules = {
  risk: {
    dailyLossLimitUsd: 300,
    maxLossLimitUsd: 800,
    maxRiskPerTradePct: 2,
    autoFlattenOnBreach: false,
    newsFilterEnabled: false,
    newsBufferMinutes: 15,
    requireStopLoss: true,
    maxOpenRiskPct: 0,
    lossStreakLimit: 0,
    lossStreakPauseMinutes: 60,
    blockAveragingDown: false,
  },
  // A session's discipline starts where the live defaults do.
  discipline: { ...DEFAULT_DISCIPLINE_RULES },
};

function fieldValue(field: Field, value: unknown, fallback: number | boolean): number | boolean {
  if (field.kind === "switch") return typeof value === "boolean" ? value : fallback;
  if (typeof value !== "number" || !Number.isFinite(value)) return fallback;
  const clamped = Math.min(field.max, Math.max(field.min, value));
  return field.whole === true ? Math.round(clamped) : clamped;
}

function normalizeFields<T extends object>(fields: Readonly<Record<string, Field>>, defaults: T, value: unknown): T {
  const record = objectOf(value);
  const out = { ...defaults } as Record<string, unknown>;
  for (const [key, field] of Object.entries(fields)) {
    out[key] = fieldValue(field, record[key], (defaults as Record<string, number | boolean>)[key] as number | boolean);
  }
  return out as T;
}

/** Every field tested and clamped; anything that is not an object gives the defaults. */
export function normalizeBacktestRules(value: unknown): BacktestRules {
  const record = objectOf(value);
  const discipline = normalizeFields(DISCIPLINE_FIELDS, DEFAULT_BACKTEST_RULES.discipline, record.discipline);
  const mode = objectOf(record.discipline).stopLossMode;
  discipline.stopLossMode = STOP_LOSS_MODES.find((m) => m === mode) ?? DEFAULT_BACKTEST_RULES.discipline.stopLossMode;
  return { risk: normalizeFields(RISK_FIELDS, DEFAULT_BACKTEST_RULES.risk, record.risk), discipline };
}

export interface BacktestRulesPatch {
  risk?: Partial<RiskRules>;
  discipline?: Partial<DisciplineRules>;
}

/** The patch merged field by field into the rules, normalised. */
export function mergeBacktestRules(rules: BacktestRules, patch: BacktestRulesPatch): BacktestRules {
  return normalizeBacktestRules({ risk: { ...rules.risk, ...patch.risk }, discipline: { ...rules.discipline, ...patch.discipline } });
}

export function readStoredBacktestRules(): BacktestRules {
  const text = readStorage(BACKTEST_RULES_KEY);
  if (text === null) return normalizeBacktestRules(null);
  try {
    return normalizeBacktestRules(JSON.parse(text));
  } catch {
    return normalizeBacktestRules(null);
  }
}

export function storeBacktestRules(rules: BacktestRules): void {
  writeStorage(BACKTEST_RULES_KEY, JSON.stringify(rules));
}

// ---- warnings ---------------------------------------------------------------------------

export interface BacktestWarnings {
  at: number;
  texts: string[];
}

export interface NewOrder {
  side: OrderSide;
  volume: number;
  /** The ask for a buy at market, the bid for a sell, the order price for a pending order. */
  price: number;
  sl: number | null;
}

const DAY = 86_400;

/** Two decimals in their shortest form, then "%". */
function percent(x: number): string {
  return `${Math.round(x * 100) / 100}%`;
}

function dollars(x: number): string {
  return `$${Math.abs(x).toFixed(2)}`;
}

export function orderRuleWarnings(account: BacktestAccount, order: NewOrder, risk: RiskRules, discipline: DisciplineRules): string[] {
  const out: string[] = [];
  const today = Math.floor(account.time / DAY);
  const eq = equity(account);
  const { spec } = account;
  const orderRisk = riskToStop(spec, order.side, order.volume, order.price, order.sl);

  if (risk.requireStopLoss && order.sl === null) out.push("Risk Guard: no stop-loss (your rules need one).");
  if (risk.maxRiskPerTradePct > 0 && eq > 0 && orderRisk > 0) {
    const pct = round2((orderRisk / eq) * 100);
    if (pct > risk.maxRiskPerTradePct) out.push(`Risk Guard: risks ${percent(pct)} of equity, above your ${percent(risk.maxRiskPerTradePct)} per trade.`);
  }
  if (risk.maxOpenRiskPct > 0 && eq > 0) {
    let open = orderRisk;
    for (const p of account.positions) open += riskToStop(spec, p.side, p.volume, p.entryPrice, p.sl);
    for (const o of account.orders) open += riskToStop(spec, o.side, o.volume, o.price, o.sl);
    const pct = round2((open / eq) * 100);
    if (pct > risk.maxOpenRiskPct) out.push(`Risk Guard: open risk would be ${percent(pct)}, above your ${percent(risk.maxOpenRiskPct)} limit.`);
  }
  if (risk.dailyLossLimitUsd > 0) {
    let day = 0;
    for (const t of account.trades) if (Math.floor(t.exitTime / DAY) === today) day += t.net;
    for (const p of account.positions) day += floatingResult(account, p);
    if (day <= -risk.dailyLossLimitUsd) {
      out.push(`Risk Guard: today's loss ${dollars(day)} has reached your ${dollars(risk.dailyLossLimitUsd)} daily limit.`);
    }
  }
  if (risk.maxLossLimitUsd > 0) {
    const down = account.settings.initialBalance - eq;
    if (down >= risk.maxLossLimitUsd) out.push(`Risk Guard: down ${dollars(down)}, past your ${dollars(risk.maxLossLimitUsd)} max loss.`);
  }
  const last = account.trades[account.trades.length - 1];
  if (risk.lossStreakLimit > 0 && last !== undefined) {
    let count = 0;
    for (let i = account.trades.length - 1; i >= 0 && (account.trades[i]?.net ?? 0) < 0; i--) count++;
    if (count >= risk.lossStreakLimit && account.time < last.exitTime + risk.lossStreakPauseMinutes * 60) {
      out.push(`Risk Guard: ${count} losses in a row; your rules pause trading for ${risk.lossStreakPauseMinutes} min.`);
    }
  }
  if (risk.blockAveragingDown && account.positions.some((p) => p.side === order.side && floatingResult(account, p) < 0)) {
    out.push("Risk Guard: adds to a losing position (averaging down).");
  }
  if (discipline.maxTradesPerDay > 0) {
    const ids = new Set<number>();
    const isToday = (t: number) => Math.floor(t / DAY) === today;
    for (const t of account.trades) if (isToday(t.entryTime)) ids.add(t.id);
    for (const p of account.positions) if (isToday(p.entryTime)) ids.add(p.id);
    for (const o of account.orders) if (isToday(o.placedAt)) ids.add(o.id);
    if (ids.size >= discipline.maxTradesPerDay) {
      out.push(`Discipline: already ${ids.size} trades today, your limit is ${discipline.maxTradesPerDay}.`);
    }
  }
  return out;
}

export function modifyRuleWarnings(account: BacktestAccount, positionId: number, sl: number | null, tp: number | null, discipline: DisciplineRules): string[] {
  const p = account.positions.find((x) => x.id === positionId);
  if (p === undefined) return [];
  const out: string[] = [];
  if (discipline.noWideningStopLoss && p.sl !== null && (sl === null || (p.side === "BUY" ? sl < p.sl : sl > p.sl))) {
    out.push("Discipline: widens the stop-loss.");
  }
  if (discipline.lockTakeProfit && p.tp !== null && tp !== p.tp) out.push("Discipline: changes a locked take-profit.");
  return out;
}

/** The warnings a store keeps after an accepted command: null when none. */
export function warningsAt(texts: readonly string[], nowMs: number): BacktestWarnings | null {
  return texts.length === 0 ? null : { at: nowMs, texts: [...texts] };
}
