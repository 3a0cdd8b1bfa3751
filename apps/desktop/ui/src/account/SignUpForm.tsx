// The three-step sign-up. Its answers outlive the panel (closing and opening it again shows the
// same step), except the two password fields, which live only as long as the form is shown.

import { useEffect, useMemo, useRef, useState, type SyntheticEvent } from "react";
import { errorText } from "../terminal/errors";
import { rememberApiUrl, type FormContext } from "./formContext";
import {
  ACCOUNT_SIZE_CHOICES,
  ACCOUNT_TYPE_CHOICES,
  EXPERIENCE_CHOICES,
  MARKET_CHOICES,
  NAME_MAX,
  REFERRAL_CHOICES,
  SIGN_UP_STEPS,
  STYLE_CHOICES,
  backToFirstStep,
  countryChoices,
  freshAnswers,
  signUpProfile,
  stepProblem,
  toggleMarket,
  type Choice,
  type SignUpAnswers,
} from "./signUp";

type KeptAnswers = Omit<SignUpAnswers, "password" | "confirmPassword">;
let kept: KeptAnswers | null = null;

function keep(a: SignUpAnswers): void {
  const { password: _p, confirmPassword: _c, ...rest } = a;
  kept = rest;
}

/** Forgets the kept answers: the account was made, or the trader went back to sign in. */
export function forgetSignUp(): void {
  kept = null;
}

function language(): string | undefined {
  return typeof navigator === "undefined" ? undefined : navigator.language;
}

function ChoiceList({ legend, name, list, value, onChange }: { legend: string; name: string; list: readonly Choice[]; value: string; onChange: (v: string) => void }) {
  return (
    <fieldset className="account-choices">
      <legend>{legend}</legend>
      {list.map((c) => (
        <label key={c.value} className="check">
          <input type="radio" name={name} checked={value === c.value} onChange={() => onChange(c.value)} />
          {c.label}
        </label>
      ))}
    </fieldset>
  );
}

function SelectField({ label, list, value, onChange }: { label: string; list: readonly Choice[]; value: string; onChange: (v: string) => void }) {
  return (
    <label className="field">
      <span>{label}</span>
      <select value={value} onChange={(e) => onChange(e.target.value)}>
        {list.map((c) => (
          <option key={c.value} value={c.value}>
            {c.label}
          </option>
        ))}
      </select>
    </label>
  );
}

function CountryField({ value, onChange }: { value: string; onChange: (v: string) => void }) {
  const all = useMemo(() => countryChoices(language()), []);
  const [search, setSearch] = useState("");
  const needle = search.trim().toLowerCase();
  const shown = needle === "" ? all : all.filter((c) => c.value === "" || c.value === value || c.label.toLowerCase().includes(needle) || c.value.toLowerCase() === needle);
  return (
    <div className="field">
      <span>Country</span>
      <input type="search" placeholder="Search countries" aria-label="Search countries" value={search} onChange={(e) => setSearch(e.target.value)} />
      <select aria-label="Country" value={value} onChange={(e) => onChange(e.target.value)}>
        {shown.map((c) => (
          <option key={c.value} value={c.value}>
            {c.label}
          </option>
        ))}
      </select>
    </div>
  );
}

export function SignUpForm({ ctx }: { ctx: FormContext }) {
  const [answers, setAnswers] = useState<SignUpAnswers>(() => ({ ...freshAnswers(language()), ...kept, password: "", confirmPassword: "" }));
  const [error, setError] = useState<string | null>(null);
  const stepBox = useRef<HTMLDivElement>(null);
  const focusStep = useRef(false);
  const set = (partial: Partial<SignUpAnswers>) => {
    setAnswers((a) => {
      const next = { ...a, ...partial };
      keep(next);
      return next;
    });
  };
  useEffect(() => {
    if (!focusStep.current) return;
    focusStep.current = false;
    const frame = requestAnimationFrame(() => stepBox.current?.querySelector<HTMLElement>("input, select")?.focus());
    return () => cancelAnimationFrame(frame);
  }, [answers.step]);

  const submit = async (e: SyntheticEvent) => {
    e.preventDefault();
    // Every step up to this one is checked again: the passwords are not kept with the answers,
    // so a sign-up reopened at a later step goes back to ask for them.
    for (let step = 0; step <= answers.step; step++) {
      const problem = stepProblem(answers, step);
      if (problem !== null) {
        setError(problem);
        if (step !== answers.step) set({ step: step as SignUpAnswers["step"] });
        return;
      }
    }
    setError(null);
    if (answers.step < 2) {
      focusStep.current = true;
      set({ step: (answers.step + 1) as SignUpAnswers["step"] });
      return;
    }
    ctx.setBusy(true);
    try {
      const outcome = await ctx.cloud.register(ctx.apiUrl.trim(), answers.email.trim(), answers.password, signUpProfile(answers));
      forgetSignUp();
      if (outcome.kind === "verifyEmail") {
        rememberApiUrl(ctx.apiUrl);
        ctx.show("verify", outcome.email);
      } else {
        ctx.finish();
      }
    } catch (err) {
      const text = errorText(err);
      setError(text);
      if (backToFirstStep(text)) set({ step: 0 });
    } finally {
      ctx.setBusy(false);
    }
  };

  const last = answers.step === 2;
  return (
    <form className="form account-form" onSubmit={(e) => void submit(e)} data-testid="cloud-signup">
      <h3>Create your Varnello account</h3>
      <ol className="account-steps" aria-label="Sign-up progress">
        {SIGN_UP_STEPS.map((label, i) => (
          <li key={label} className={i === answers.step ? "current" : i < answers.step ? "done" : undefined} aria-current={i === answers.step ? "step" : undefined}>
            {label}
          </li>
        ))}
      </ol>
      <div ref={stepBox} className="account-step">
        {answers.step === 0 && (
          <>
            <label className="field">
              <span>Email</span>
              <input type="email" autoComplete="email" value={answers.email} onChange={(e) => set({ email: e.target.value })} />
            </label>
            <label className="field">
              <span>Password</span>
              <input type="password" autoComplete="new-password" value={answers.password} onChange={(e) => set({ password: e.target.value })} />
            </label>
            <label className="field">
              <span>Confirm password</span>
              <input type="password" autoComplete="new-password" value={answers.confirmPassword} onChange={(e) => set({ confirmPassword: e.target.value })} />
            </label>
            <p className="hint">At least 8 characters.</p>
          </>
        )}
        {answers.step === 1 && (
          <>
            <label className="field">
              <span>Your name</span>
              <input maxLength={NAME_MAX} autoComplete="name" placeholder="Optional" value={answers.displayName} onChange={(e) => set({ displayName: e.target.value })} />
            </label>
            <CountryField value={answers.country} onChange={(country) => set({ country })} />
            <ChoiceList legend="How long have you been trading?" name="experience" list={EXPERIENCE_CHOICES} value={answers.experience} onChange={(experience) => set({ experience })} />
            <SelectField label="How did you hear about Varnello?" list={REFERRAL_CHOICES} value={answers.referralSource} onChange={(referralSource) => set({ referralSource })} />
          </>
        )}
        {last && (
          <>
            <fieldset className="account-choices">
              <legend>
                What do you trade? <span className="muted">(choose all that apply)</span>
              </legend>
              {MARKET_CHOICES.map((c) => (
                <label key={c.value} className="check">
                  <input type="checkbox" checked={answers.markets.includes(c.value)} onChange={() => set({ markets: toggleMarket(answers.markets, c.value) })} />
                  {c.label}
                </label>
              ))}
            </fieldset>
            <ChoiceList legend="Your trading style" name="style" list={STYLE_CHOICES} value={answers.tradingStyle} onChange={(tradingStyle) => set({ tradingStyle })} />
            <ChoiceList legend="What do you trade with?" name="accountType" list={ACCOUNT_TYPE_CHOICES} value={answers.accountType} onChange={(accountType) => set({ accountType })} />
            <SelectField label="Account size" list={ACCOUNT_SIZE_CHOICES} value={answers.accountSize} onChange={(accountSize) => set({ accountSize })} />
            <label className="check">
              <input type="checkbox" checked={answers.marketingOptIn} onChange={(e) => set({ marketingOptIn: e.target.checked })} />
              Email me Varnello offers, prop-firm promotions and product news. You can turn this off any time from your account.
            </label>
          </>
        )}
      </div>
      {error !== null && <p className="error">{error}</p>}
      <div className="row">
        {answers.step === 0 ? (
          <button
            type="button"
            onClick={() => {
              forgetSignUp();
              ctx.show("signin");
            }}
          >
            I have an account
          </button>
        ) : (
          <button type="button" onClick={() => set({ step: (answers.step - 1) as SignUpAnswers["step"] })}>
            Back
          </button>
        )}
        <button type="submit" className="primary" disabled={ctx.busy}>
          {last ? (ctx.busy ? "Creating account…" : "Create account") : "Next"}
        </button>
      </div>
      {last && <p className="note">Your answers help us tailor Varnello, and any offers you opt into, to how you trade.</p>}
    </form>
  );
}
