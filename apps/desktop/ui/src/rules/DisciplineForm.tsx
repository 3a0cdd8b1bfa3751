// The "Discipline" tab: the trader's own rules for managing open trades.
import { useTerminalStore } from "../terminal/react/storeContext";
import { DISCIPLINE_FORM_START, DISCIPLINE_INTRO } from "./formTexts";
import type { DisciplineRules, StopLossMode } from "../terminal/rulesRecords";
import { AccountLine, CheckField, NumberField, SaveRow, Section } from "./RulesFields";
import { useRulesForm, type RulesFormCalls } from "./useRulesForm";

const CALLS: RulesFormCalls<DisciplineRules> = {
  load: (cloud) => cloud.getDisciplineRules(),
  save: (cloud, rules, account) => cloud.updateDisciplineRules(rules, account),
};

const MODES: readonly [StopLossMode, string][] = [
  ["free", "Move it whenever I like"],
  ["afterProgress", "Trail only after price makes progress"],
  ["fixed", "Keep it where I set it"],
];

export function DisciplineForm() {
  const store = useTerminalStore();
  const form = useRulesForm("discipline", DISCIPLINE_FORM_START, CALLS, (view) => store.getState().setDisciplineRulesView(view));
  const { rules, edit } = form;
  return (
    <div className="rules-form" data-testid="discipline-form">
      <p className="rules-intro">{DISCIPLINE_INTRO}</p>
      <AccountLine account={form.account} />
      <div className="rules-sections">
        <Section title="Stop-loss after entry">
          <fieldset className="rules-choice">
            <legend>Moving the stop-loss closer</legend>
            {MODES.map(([mode, label]) => (
              <label key={mode} className="rules-check">
                <input type="radio" name="stop-loss-mode" value={mode} checked={rules.stopLossMode === mode} onChange={() => edit("stopLossMode", mode)} />
                <span>{label}</span>
              </label>
            ))}
          </fieldset>
          {rules.stopLossMode === "afterProgress" && (
            <NumberField name="trailAfterPct" held={form.heldBack("trailAfterPct")}
              label="Start trailing after (% of the way to TP)"
              min={1}
              max={100}
              step={5}
              value={rules.trailAfterPct}
              onChange={(v) => edit("trailAfterPct", v)}
            />
          )}
          {rules.stopLossMode !== "free" && (
            <NumberField name="breakevenAtR" held={form.heldBack("breakevenAtR")}
              label="Allow breakeven once the trade is up (R)"
              min={0}
              max={20}
              step={0.5}
              value={rules.breakevenAtR}
              hint="1R = the distance to your original stop. 0 = never."
              onChange={(v) => edit("breakevenAtR", v)}
            />
          )}
          <CheckField name="noWideningStopLoss" held={form.heldBack("noWideningStopLoss")} label="Never move the stop-loss further away" checked={rules.noWideningStopLoss} onChange={(v) => edit("noWideningStopLoss", v)} />
        </Section>
        <Section title="Take-profit and exits">
          <CheckField name="lockTakeProfit" held={form.heldBack("lockTakeProfit")} label="Never move the take-profit closer" checked={rules.lockTakeProfit} onChange={(v) => edit("lockTakeProfit", v)} />
          <CheckField name="confirmManualClose" held={form.heldBack("confirmManualClose")}
            label="Ask me for a reason before I close a trade by hand"
            checked={rules.confirmManualClose}
            onChange={(v) => edit("confirmManualClose", v)}
          />
        </Section>
        <Section title="Overtrading">
          <NumberField name="maxTradesPerDay" held={form.heldBack("maxTradesPerDay")}
            label="Max trades per day (0 = no limit)"
            min={0}
            max={100}
            value={rules.maxTradesPerDay}
            hint="Pending orders count as trades."
            onChange={(v) => edit("maxTradesPerDay", v)}
          />
        </Section>
      </div>
      <SaveRow label="Save Discipline Rules" enabled={form.canSave} onSave={form.save} message={form.message} pending={form.pending !== null} />
    </div>
  );
}
