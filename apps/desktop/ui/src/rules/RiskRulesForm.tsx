// The "Risk Guard Rules" tab: the limits the Risk Guard holds this account to, and the control
// that clears a max-drawdown lock.
import { useState } from "react";
import { useTerminal, useTerminalStore } from "../terminal/react/storeContext";
import { errorText } from "../terminal/errors";
import { LOCK_CLEARED_TEXT, RESET_WORD, RISK_FORM_START } from "./formTexts";
import type { RiskRules } from "../terminal/rulesRecords";
import { AccountLine, CheckField, NumberField, SaveRow } from "./RulesFields";
import { useRulesForm, type RulesFormCalls } from "./useRulesForm";

const CALLS: RulesFormCalls<RiskRules> = {
  load: (cloud) => cloud.getRiskRules(),
  save: (cloud, rules, account) => cloud.updateRiskRules(rules, account),
};

function ResetLockBlock() {
  const cloud = useTerminal((s) => s.cloud);
  const locked = useTerminal((s) => s.account?.risk.permanentLock === true);
  const [typed, setTyped] = useState("");
  const [message, setMessage] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  if (!locked && message === null) return null;
  const reset = () => {
    if (cloud === null) return;
    setBusy(true);
    cloud.resetMaxDrawdownLock().then(
      () => {
        setTyped("");
        setMessage(LOCK_CLEARED_TEXT);
        setBusy(false);
      },
      (e: unknown) => {
        setMessage(errorText(e));
        setBusy(false);
      },
    );
  };
  return (
    <section className="rules-reset" aria-label="Max-drawdown lock" data-testid="reset-lock">
      <h3>Max-drawdown lock</h3>
      <p className="muted">Resetting restarts drawdown tracking from current equity. Allowed from the broker day after the lock, with no open positions.</p>
      <div className="rules-reset-row">
        <input type="text" aria-label="Type RESET to confirm" placeholder="Type RESET" value={typed} onChange={(e) => setTyped(e.target.value)} />
        <button type="button" className="danger" disabled={typed !== RESET_WORD || !locked || busy} onClick={reset}>
          Reset lock
        </button>
      </div>
      {message !== null && (
        <p className="rules-note" data-testid="reset-note">
          {message}
        </p>
      )}
    </section>
  );
}

export function RiskRulesForm() {
  const store = useTerminalStore();
  const form = useRulesForm("risk", RISK_FORM_START, CALLS, (view) => store.getState().setRiskRulesView(view));
  const { rules, edit } = form;
  return (
    <div className="rules-form" data-testid="risk-rules-form">
      <AccountLine account={form.account} />
      <div className="rules-grid">
        <NumberField name="dailyLossLimitUsd" held={form.heldBack("dailyLossLimitUsd")} label="Daily Loss Limit (USD)" value={rules.dailyLossLimitUsd} onChange={(v) => edit("dailyLossLimitUsd", v)} />
        <NumberField name="maxLossLimitUsd" held={form.heldBack("maxLossLimitUsd")} label="Max Drawdown Limit (USD)" value={rules.maxLossLimitUsd} onChange={(v) => edit("maxLossLimitUsd", v)} />
        <NumberField name="maxRiskPerTradePct" held={form.heldBack("maxRiskPerTradePct")} label="Max Risk / Trade (%)" step={0.1} value={rules.maxRiskPerTradePct} onChange={(v) => edit("maxRiskPerTradePct", v)} />
        <CheckField name="autoFlattenOnBreach" held={form.heldBack("autoFlattenOnBreach")} label="Auto-flatten on breach" checked={rules.autoFlattenOnBreach} onChange={(v) => edit("autoFlattenOnBreach", v)} />
        <CheckField name="requireStopLoss" held={form.heldBack("requireStopLoss")} label="Require stop-loss on every trade" checked={rules.requireStopLoss} onChange={(v) => edit("requireStopLoss", v)} />
        <NumberField name="maxOpenRiskPct" held={form.heldBack("maxOpenRiskPct")}
          label="Max Total Open Risk (%)"
          step={0.5}
          min={0}
          value={rules.maxOpenRiskPct}
          hint="All open trades and pending orders together. 0 = off."
          onChange={(v) => edit("maxOpenRiskPct", v)}
        />
        <NumberField name="lossStreakLimit" held={form.heldBack("lossStreakLimit")}
          label="Pause After Losses In A Row"
          min={0}
          max={20}
          value={rules.lossStreakLimit}
          hint="0 = off. Counts today's losing trades (broker day); breakeven trades are ignored."
          onChange={(v) => edit("lossStreakLimit", v)}
        />
        {rules.lossStreakLimit > 0 && (
          <NumberField name="lossStreakPauseMinutes" held={form.heldBack("lossStreakPauseMinutes")}
            label="Pause Length (minutes)"
            min={1}
            max={1440}
            step={5}
            value={rules.lossStreakPauseMinutes}
            onChange={(v) => edit("lossStreakPauseMinutes", v)}
          />
        )}
        <CheckField name="blockAveragingDown" held={form.heldBack("blockAveragingDown")} label="Block adding to a losing position" checked={rules.blockAveragingDown} onChange={(v) => edit("blockAveragingDown", v)} />
      </div>
      <SaveRow label="Save Risk Rules" enabled={form.canSave} onSave={form.save} message={form.message} pending={form.pending !== null} />
      <ResetLockBlock />
    </div>
  );
}
