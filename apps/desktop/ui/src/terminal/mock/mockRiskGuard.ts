// The simulated bridge's Risk Guard: the account's rules with the program's change policy
// (stricter parts at once, looser ones from the next broker day), the daily and max-drawdown
// locks and their reset. Rules and locks are kept in storage, as the program keeps them.

import {
  DEFAULT_DISCIPLINE_RULES,
  DEFAULT_RISK_RULES,
  STOP_LOSS_MODES,
  readDisciplineRules,
  readRiskRules,
  type DisciplineRules,
  type DisciplineRulesView,
  type RiskRules,
  type RiskRulesView,
} from "../rulesRecords";
import { roundCents } from "../numbers";
import { readStorage, writeStorage } from "../storage";

export const MOCK_RISK_KEY = "varnello:mock:risk:v1";
/** The simulated account starts with loss limits on and no stop-loss rule, so one-click works. */
export const MOCK_START_RULES: RiskRules = {
  ...DEFAULT_RISK_RULES,
  dailyLossLimitUsd: 300,
  maxLossLimitUsd: 800,
  autoFlattenOnBreach: false,
  requireStopLoss: false,
};
export const ACCOUNT_CHANGED_TEXT = "The MT5 account changed while saving. Check the rules shown and save again.";
const SECS_PER_DAY = 86_400;

export interface SimLock {
  reason: string;
  permanent: boolean;
  /** Broker day of the breach. */
  day: number;
}

interface Pending<R> {
  rules: R;
  day: number;
}

export interface SimRiskState {
  rules: RiskRules;
  pending: Pending<RiskRules> | null;
  discipline: DisciplineRules;
  disciplinePending: Pending<DisciplineRules> | null;
  lock: SimLock | null;
}

// A limit of 0 or less is off, the loosest value.
function mergeLimit(current: number, requested: number): number {
  if (current <= 0) return requested;
  if (requested <= 0 || Number.isNaN(requested)) return current;
  return Math.min(current, requested);
}

/** The rules in force after a request, and whether the request took full effect. */
export function mergeRiskRules(cur: RiskRules, req: RiskRules): { merged: RiskRules; full: boolean } {
  const merged: RiskRules = {
    dailyLossLimitUsd: mergeLimit(cur.dailyLossLimitUsd, req.dailyLossLimitUsd),
    maxLossLimitUsd: mergeLimit(cur.maxLossLimitUsd, req.maxLossLimitUsd),
    maxRiskPerTradePct: mergeLimit(cur.maxRiskPerTradePct, req.maxRiskPerTradePct),
    autoFlattenOnBreach: cur.autoFlattenOnBreach || req.autoFlattenOnBreach,
    newsFilterEnabled: cur.newsFilterEnabled || req.newsFilterEnabled,
    newsBufferMinutes: Math.max(cur.newsBufferMinutes, req.newsBufferMinutes),
    requireStopLoss: cur.requireStopLoss || req.requireStopLoss,
    maxOpenRiskPct: mergeLimit(cur.maxOpenRiskPct, req.maxOpenRiskPct),
    lossStreakLimit: mergeLimit(cur.lossStreakLimit, req.lossStreakLimit),
    lossStreakPauseMinutes:
      cur.lossStreakLimit <= 0 ? req.lossStreakPauseMinutes : Math.max(cur.lossStreakPauseMinutes, req.lossStreakPauseMinutes),
    blockAveragingDown: cur.blockAveragingDown || req.blockAveragingDown,
  };
  const full = (Object.keys(merged) as (keyof RiskRules)[]).every((k) => merged[k] === req[k]);
  return { merged, full };
}

export function mergeDisciplineRules(cur: DisciplineRules, req: DisciplineRules): { merged: DisciplineRules; full: boolean } {
  const rank = (m: DisciplineRules["stopLossMode"]) => STOP_LOSS_MODES.indexOf(m);
  const merged: DisciplineRules = {
    stopLossMode: rank(req.stopLossMode) > rank(cur.stopLossMode) ? req.stopLossMode : cur.stopLossMode,
    breakevenAtR:
      cur.stopLossMode === "free"
        ? req.breakevenAtR
        : cur.breakevenAtR <= 0 || req.breakevenAtR <= 0
          ? 0
          : Math.max(cur.breakevenAtR, req.breakevenAtR),
    trailAfterPct: cur.stopLossMode === "afterProgress" ? Math.max(cur.trailAfterPct, req.trailAfterPct) : req.trailAfterPct,
    noWideningStopLoss: cur.noWideningStopLoss || req.noWideningStopLoss,
    lockTakeProfit: cur.lockTakeProfit || req.lockTakeProfit,
    confirmManualClose: cur.confirmManualClose || req.confirmManualClose,
    maxTradesPerDay:
      cur.maxTradesPerDay > 0 ? (req.maxTradesPerDay > 0 ? Math.min(cur.maxTradesPerDay, req.maxTradesPerDay) : cur.maxTradesPerDay) : req.maxTradesPerDay,
  };
  const full =
    rank(req.stopLossMode) >= rank(cur.stopLossMode) &&
    (Object.keys(merged) as (keyof DisciplineRules)[]).every((k) => k === "stopLossMode" || merged[k] === req[k]);
  return { merged, full };
}

/** The program's checks of a discipline change, in its order and words. */
export function disciplineRulesProblem(r: DisciplineRules): string | null {
  if (!(Number.isFinite(r.breakevenAtR) && r.breakevenAtR >= 0 && r.breakevenAtR <= 20)) return "Breakeven trigger must be between 0 and 20 R";
  if (!(Number.isFinite(r.trailAfterPct) && r.trailAfterPct >= 0 && r.trailAfterPct <= 100))
    return "Trailing start must be between 0 and 100% of the way to take-profit";
  if (r.stopLossMode === "afterProgress" && r.trailAfterPct < 1) return "Trailing start must be at least 1% of the way to take-profit";
  if (!(r.maxTradesPerDay >= 0 && r.maxTradesPerDay <= 100)) return "Max trades per day must be between 0 and 100";
  return null;
}

function readPending<R>(value: unknown, read: (v: unknown) => R | null): Pending<R> | null {
  if (typeof value !== "object" || value === null) return null;
  const { rules, day } = value as { rules?: unknown; day?: unknown };
  const r = read(rules);
  return r !== null && typeof day === "number" ? { rules: r, day } : null;
}

function readLock(value: unknown): SimLock | null {
  if (typeof value !== "object" || value === null) return null;
  const { reason, permanent, day } = value as Partial<SimLock>;
  return typeof reason === "string" && typeof permanent === "boolean" && typeof day === "number" ? { reason, permanent, day } : null;
}

export function readSimRiskState(): SimRiskState {
  const fresh: SimRiskState = { rules: MOCK_START_RULES, pending: null, discipline: DEFAULT_DISCIPLINE_RULES, disciplinePending: null, lock: null };
  const text = readStorage(MOCK_RISK_KEY);
  if (text === null) return fresh;
  try {
    const o = JSON.parse(text) as Record<string, unknown>;
    return {
      rules: readRiskRules(o["rules"]) ?? fresh.rules,
      pending: readPending(o["pending"], readRiskRules),
      discipline: readDisciplineRules(o["discipline"]) ?? fresh.discipline,
      disciplinePending: readPending(o["disciplinePending"], readDisciplineRules),
      lock: readLock(o["lock"]),
    };
  } catch {
    return fresh;
  }
}

export interface SimEvaluation {
  dailyLoss: number;
  drawdown: number;
  /** A new breach with auto-flatten on: close everything now. */
  flatten: boolean;
}

export class SimRiskGuard {
  private state: SimRiskState = readSimRiskState();
  private peak: number;

  constructor(
    private readonly login: number,
    private readonly nowSec: () => number,
    startEquity: number,
  ) {
    this.peak = startEquity;
  }

  get rules(): RiskRules {
    return this.state.rules;
  }
  get discipline(): DisciplineRules {
    return this.state.discipline;
  }
  get lock(): SimLock | null {
    return this.state.lock;
  }

  private day(): number {
    return Math.floor(this.nowSec() / SECS_PER_DAY);
  }

  private store(): void {
    writeStorage(MOCK_RISK_KEY, JSON.stringify(this.state));
  }

  riskView(): RiskRulesView {
    return { accountLogin: this.login, rules: this.state.rules, pendingRules: this.state.pending?.rules ?? null };
  }

  disciplineView(): DisciplineRulesView {
    return { accountLogin: this.login, rules: this.state.discipline, pendingRules: this.state.disciplinePending?.rules ?? null };
  }

  updateRisk(rules: RiskRules, account: number | null): RiskRulesView {
    if (account !== this.login) throw new Error(ACCOUNT_CHANGED_TEXT);
    const { merged, full } = mergeRiskRules(this.state.rules, rules);
    this.state = { ...this.state, rules: merged, pending: full ? null : { rules, day: this.day() } };
    this.store();
    return this.riskView();
  }

  updateDiscipline(rules: DisciplineRules, account: number | null): DisciplineRulesView {
    const problem = disciplineRulesProblem(rules);
    if (problem !== null) throw new Error(problem);
    if (account !== this.login) throw new Error(ACCOUNT_CHANGED_TEXT);
    const { merged, full } = mergeDisciplineRules(this.state.discipline, rules);
    this.state = { ...this.state, discipline: merged, disciplinePending: full ? null : { rules, day: this.day() } };
    this.store();
    return this.disciplineView();
  }

  resetMaxDrawdownLock(positionsOpen: boolean, equity: number): void {
    const lock = this.state.lock;
    if (lock === null || !lock.permanent) throw new Error("There is no max-drawdown lock to reset");
    if (positionsOpen) throw new Error("Close all open positions before resetting the max-drawdown lock");
    if (this.day() <= lock.day) throw new Error("A max-drawdown lock can only be reset from the next broker day");
    this.state = { ...this.state, lock: null };
    this.peak = equity;
    this.store();
  }

  /** One account update: pending rules that came due, the loss figures and any new lock. */
  evaluate(equity: number, dayStartEquity: number): SimEvaluation {
    const day = this.day();
    let changed = false;
    if (this.state.pending !== null && this.state.pending.day < day) {
      this.state = { ...this.state, rules: this.state.pending.rules, pending: null };
      changed = true;
    }
    if (this.state.disciplinePending !== null && this.state.disciplinePending.day < day) {
      this.state = { ...this.state, discipline: this.state.disciplinePending.rules, disciplinePending: null };
      changed = true;
    }
    if (this.state.lock !== null && !this.state.lock.permanent && this.state.lock.day < day) {
      this.state = { ...this.state, lock: null };
      changed = true;
    }
    this.peak = Math.max(this.peak, equity);
    const dailyLoss = roundCents(Math.max(0, dayStartEquity - equity));
    const drawdown = roundCents(Math.max(0, this.peak - equity));
    const { maxLossLimitUsd: maxLimit, dailyLossLimitUsd: dailyLimit } = this.state.rules;
    let breach: SimLock | null = null;
    if (this.state.lock === null || !this.state.lock.permanent) {
      if (maxLimit > 0 && drawdown >= maxLimit) {
        breach = { reason: `Max drawdown breached: $${drawdown.toFixed(2)} / $${maxLimit.toFixed(2)}`, permanent: true, day };
      } else if (this.state.lock === null && dailyLimit > 0 && dailyLoss >= dailyLimit) {
        breach = { reason: `Daily loss limit breached: $${dailyLoss.toFixed(2)} / $${dailyLimit.toFixed(2)}`, permanent: false, day };
      }
    }
    if (breach !== null) this.state = { ...this.state, lock: breach };
    if (breach !== null || changed) this.store();
    return { dailyLoss, drawdown, flatten: breach !== null && this.state.rules.autoFlattenOnBreach };
  }
}
