// The backtest session's own rules, in the "Risk Guard Rules" and "Discipline" tabs while
// backtest mode is on. Each form edits a copy of the store's rules and saves its whole half.
import { useEffect, useRef, useState } from "react";
import { CheckField, NumberField, Section } from "../rules";
import type { DisciplineRules, RiskRules } from "../terminal/rulesRecords";
import type { BacktestRules } from "./rules";

export const SAVED_NOTE_MS = 4000;

export function rulesIntro(symbol: string | null): string {
  return symbol !== null
    ? `These rules belong to this ${symbol} backtest session only. Your live account's rules are not used here, and changes here never reach it. Backtest mode only warns: no trade is blocked.`
    : "No backtest session is running. These are the rules your next session starts with. Your live account’s rules are not used in backtest mode.";
}

export function savedNote(running: boolean): string {
  return running ? "Saved for this session. New sessions start with these too." : "Saved. New sessions start with these.";
}

type NumberRisk = { [K in keyof RiskRules]: RiskRules[K] extends number ? K : never }[keyof RiskRules];
type SwitchDiscipline = { [K in keyof DisciplineRules]: DisciplineRules[K] extends boolean ? K : never }[keyof DisciplineRules];

/** A form saves its whole half of the rules. */
export type RulesHalfPatch = { risk: RiskRules } | { discipline: DisciplineRules };

interface FormProps {
  rules: BacktestRules;
  /** The running session's symbol; null when none runs. */
  symbol: string | null;
  save: (patch: RulesHalfPatch) => void;
}

/** A copy of one half of the rules, replaced whenever the store's change, and the saved note. */
function useRulesCopy<K extends keyof BacktestRules>(rules: BacktestRules, key: K, symbol: string | null, save: (copy: BacktestRules[K]) => void) {
  const source = rules[key];
  const [copy, setCopy] = useState(source);
  const [seen, setSeen] = useState(source);
  if (seen !== source) {
    setSeen(source);
    setCopy(source);
  }
  const [note, setNote] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current !== null) clearTimeout(timer.current);
  }, []);
  const edit = <F extends keyof BacktestRules[K]>(field: F, value: BacktestRules[K][F]) => setCopy((c) => ({ ...c, [field]: value }));
  const submit = () => {
    save(copy);
    setNote(savedNote(symbol !== null));
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = setTimeout(() => setNote(null), SAVED_NOTE_MS);
  };
  return { copy, edit, submit, note };
}

function SaveSessionRules({ onSave, note }: { onSave: () => void; note: string | null }) {
  return (
    <div className="rules-save">
      <button type="button" className="primary" onClick={onSave}>
        Save session rules
      </button>
      <p className="rules-note" data-testid="rules-note" aria-live="polite">
        {note ?? ""}
      </p>
    </div>
  );
}

export function BacktestRiskForm({ rules, symbol, save }: FormProps) {
  const { copy: r, edit, submit, note } = useRulesCopy(rules, "risk", symbol, (risk) => save({ risk }));
  const number = (name: NumberRisk, label: string, more: { step?: number; max?: number; hint?: string } = {}) => (
    <NumberField name={name} label={label} min={0} value={r[name]} onChange={(v) => edit(name, v)} {...more} />
  );
  return (
    <form className="rules-form" aria-label="Backtest session Risk Guard rules" data-testid="backtest-risk-form" onSubmit={(e) => e.preventDefault()}>
      <p className="rules-intro">{rulesIntro(symbol)}</p>
      <div className="rules-sections">
        <Section title="Loss limits">
          {number("dailyLossLimitUsd", "Daily loss limit (USD)", { hint: "Per replayed broker day, open trades included. 0 = off." })}
          {number("maxLossLimitUsd", "Max loss from starting balance (USD)", { hint: "0 = off." })}
        </Section>
        <Section title="Each trade">
          {number("maxRiskPerTradePct", "Max risk per trade (% of equity)", { step: 0.1, hint: "Loss to the stop-loss. 0 = off." })}
          {number("maxOpenRiskPct", "Max total open risk (% of equity)", { step: 0.5, hint: "All open trades and pending orders together. 0 = off." })}
          <CheckField name="requireStopLoss" label="Require a stop-loss on every trade" checked={r.requireStopLoss} onChange={(v) => edit("requireStopLoss", v)} />
          <CheckField name="blockAveragingDown" label="Warn when adding to a losing position" checked={r.blockAveragingDown} onChange={(v) => edit("blockAveragingDown", v)} />
        </Section>
        <Section title="Losing streaks">
          {number("lossStreakLimit", "Pause after losses in a row", { max: 20, hint: "0 = off. Breakeven trades end a streak." })}
          {r.lossStreakLimit > 0 && (
            <NumberField
              name="lossStreakPauseMinutes"
              label="Pause length (replay minutes)"
              min={1}
              max={1440}
              step={5}
              value={r.lossStreakPauseMinutes}
              onChange={(v) => edit("lossStreakPauseMinutes", v)}
            />
          )}
        </Section>
      </div>
      <SaveSessionRules onSave={submit} note={note} />
    </form>
  );
}

export function BacktestDisciplineForm({ rules, symbol, save }: FormProps) {
  const { copy: d, edit, submit, note } = useRulesCopy(rules, "discipline", symbol, (discipline) => save({ discipline }));
  const check = (name: SwitchDiscipline, label: string) => (
    <CheckField name={name} label={label} checked={d[name]} onChange={(v) => edit(name, v)} />
  );
  return (
    <form className="rules-form" aria-label="Backtest session Discipline rules" data-testid="backtest-discipline-form" onSubmit={(e) => e.preventDefault()}>
      <p className="rules-intro">{rulesIntro(symbol)}</p>
      <div className="rules-sections">
        <Section title="Managing open trades">
          {check("noWideningStopLoss", "Never move the stop-loss further away")}
          {check("lockTakeProfit", "Never move the take-profit")}
        </Section>
        <Section title="Overtrading">
          <NumberField
            name="maxTradesPerDay"
            label="Max trades per replayed day (0 = no limit)"
            min={0}
            max={100}
            value={d.maxTradesPerDay}
            hint="Pending orders count as trades."
            onChange={(v) => edit("maxTradesPerDay", v)}
          />
        </Section>
      </div>
      <SaveSessionRules onSave={submit} note={note} />
    </form>
  );
}
