// The AI analyst beside the chart: model, key, setup, progress and result, folded to a rail
// while the analysis keeps running.

import { useEffect, useRef, useState } from "react";
import { useStore } from "zustand";
import { useTimeContext } from "../chart";
import { formatPrice } from "../terminal/numbers";
import { formatClock, utcToDisplay } from "../terminal/timeModel";
import { OutsideLink } from "../terminal/react/OutsideLink";
import { useTerminal, useTerminalStore } from "../terminal/react/storeContext";
import { isAbort } from "./aiError";
import { aiModels, costText, findModel, keyLooksValid, providerInfo, type AiModel } from "./catalogue";
import { drawPlanOnChart, planDrawn } from "./drawPlan";
import { keyPlace, loadAiKey, maskKey, removeAiKey, saveAiKey } from "./keys";
import type { AnalysisResult } from "./pipeline";
import { testAiKey } from "./providers";
import type { SetupReport, SetupResults } from "./scan/types";
import { SETUP_CHOICES, setupName } from "./setupChoices";
import { analysisStoreFor, panelStore, type AnalysisState } from "./store";
import "./analyst.css";

type Step = "model" | "key" | "setup";
type KeyState = { state: "loading" } | { state: "missing" } | { state: "present"; key: string };

function usePanel<T>(selector: (s: ReturnType<ReturnType<typeof panelStore>["getState"]>) => T): T {
  return useStore(panelStore(), selector);
}

function useAnalysis<T>(selector: (s: AnalysisState) => T): T {
  return useStore(analysisStoreFor(useTerminalStore()), selector);
}

/** The model's stored key, read again whenever the model changes or `reread` is called. */
function useStoredKey(model: AiModel | undefined): [KeyState, () => void] {
  const [read, setRead] = useState<{ for: string; state: KeyState } | null>(null);
  const [version, setVersion] = useState(0);
  const wanted = model === undefined ? "" : `${model.id}:${version}`;
  useEffect(() => {
    if (model === undefined) return;
    let live = true;
    loadAiKey(model.provider).then(
      (key) => {
        if (live) setRead({ for: wanted, state: key === null ? { state: "missing" } : { state: "present", key } });
      },
      () => {
        if (live) setRead({ for: wanted, state: { state: "missing" } });
      },
    );
    return () => {
      live = false;
    };
  }, [model, wanted]);
  return [read !== null && read.for === wanted ? read.state : { state: "loading" }, () => setVersion((v) => v + 1)];
}

const STATE_WORDS: Partial<Record<AnalysisState["status"], string>> = { running: "Analysing…", done: "Result ready", error: "Failed" };

export function AnalystPanel() {
  const open = usePanel((s) => s.open);
  const collapsed = usePanel((s) => s.collapsed);
  const status = useAnalysis((s) => s.status);
  if (!open) return null;
  const panel = panelStore().getState();
  if (collapsed) {
    return (
      <aside className="analyst-side collapsed" aria-label="AI Analyst">
        <button type="button" className="icon" aria-label="Show AI Analyst" title="Show AI Analyst" onClick={() => panel.setCollapsed(false)}>
          ‹
        </button>
        <button type="button" className="icon" aria-label="Close AI Analyst" title="Close AI Analyst" onClick={() => panel.setOpen(false)}>
          ×
        </button>
        <span className="vertical analyst-rail-label">
          AI Analyst{STATE_WORDS[status] !== undefined && <span className="muted"> · {STATE_WORDS[status]}</span>}
        </span>
      </aside>
    );
  }
  return (
    <aside className="analyst-side" aria-label="AI Analyst" data-testid="analyst-panel">
      <header className="side-header">
        <h2>AI Analyst</h2>
        <button type="button" className="icon" aria-label="Fold AI Analyst" title="Fold the panel (the analysis keeps running)" onClick={() => panel.setCollapsed(true)}>
          ›
        </button>
        <button type="button" className="icon" aria-label="Close AI Analyst" title="Close AI Analyst" onClick={() => panel.setOpen(false)}>
          ×
        </button>
      </header>
      <AnalystBody />
    </aside>
  );
}

function AnalystBody() {
  const modelId = usePanel((s) => s.modelId);
  const model = findModel(modelId);
  const [chosen, setChosen] = useState<Step | null>(null);
  const [key, rereadKey] = useStoredKey(model);
  const status = useAnalysis((s) => s.status);
  const result = useAnalysis((s) => s.result);
  const step: Step = chosen ?? (model === undefined ? "model" : key.state === "missing" ? "key" : "setup");
  const body = () => {
    if (step === "model" || model === undefined) return <ModelList onChosen={() => setChosen(null)} />;
    if (step === "key" || key.state === "missing")
      return (
        <KeyForm
          model={model}
          onSaved={() => {
            rereadKey();
            setChosen("setup");
          }}
          onChangeModel={() => setChosen("model")}
        />
      );
    if (key.state === "loading") return <p className="muted analyst-pad">Loading your key…</p>;
    if (status === "running") return <ProgressView />;
    if (status === "done" && result !== null) return <ResultView result={result} />;
    return (
      <SetupView
        model={model}
        apiKey={key.key}
        onChangeModel={() => setChosen("model")}
        onRemoved={() => {
          rereadKey();
          setChosen("key");
        }}
      />
    );
  };
  return <div className="analyst-body">{body()}</div>;
}

function ModelList({ onChosen }: { onChosen: () => void }) {
  const modelId = usePanel((s) => s.modelId);
  return (
    <div className="analyst-pad">
      <p className="note">
        Choose the model that analyses your charts. You use your own API key from its provider and pay them directly; Varnello never sees the key.
      </p>
      <ul className="analyst-models" role="listbox" aria-label="AI models">
        {aiModels.map((m) => (
          <li key={m.id}>
            <button
              type="button"
              role="option"
              aria-selected={m.id === modelId}
              className={m.id === modelId ? "analyst-model selected" : "analyst-model"}
              onClick={() => {
                panelStore().getState().setModel(m.id);
                onChosen();
              }}
            >
              <span className="analyst-model__name">
                {m.id === modelId && <span aria-hidden="true">✓ </span>}
                {m.label}
                {m.recommended && <span className="badge">Recommended</span>}
              </span>
              <span className="small muted">{m.blurb}</span>
              <span className="small">
                {providerInfo(m.provider).name} · <span title="Rough cost of one analysis, paid to the provider">{costText(m)}</span>
              </span>
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}

function KeyForm({ model, onSaved, onChangeModel }: { model: AiModel; onSaved: () => void; onChangeModel: () => void }) {
  const provider = providerInfo(model.provider);
  const [value, setValue] = useState("");
  const [testing, setTesting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const test = useRef<AbortController | null>(null);
  useEffect(() => () => test.current?.abort(), []);
  const submit = async () => {
    const key = value.trim();
    if (key === "") return;
    if (!keyLooksValid(model.provider, key)) {
      // The second provider's hint already ends in its prefix's point.
      setError(`That does not look like a ${provider.name} key. ${provider.keyHint.endsWith(".") ? provider.keyHint : `${provider.keyHint}.`}`);
      return;
    }
    test.current?.abort();
    const controller = new AbortController();
    test.current = controller;
    setTesting(true);
    setError(null);
    try {
      // The form may be left (or sent again) while an answer is awaited: then that test no longer counts.
      const left = () => controller.signal.aborted;
      await testAiKey(model, key, controller.signal);
      if (left()) return;
      await saveAiKey(model.provider, key);
      if (!left()) onSaved();
    } catch (e) {
      if (!isAbort(e) && !controller.signal.aborted) setError(e instanceof Error ? e.message : String(e));
    } finally {
      if (test.current === controller) {
        test.current = null;
        setTesting(false);
      }
    }
  };
  return (
    <form
      className="analyst-pad analyst-key"
      onSubmit={(e) => {
        e.preventDefault();
        void submit();
      }}
    >
      <p>
        Connect your {provider.name} API key to use {model.label}.
      </p>
      <label>
        <span>{provider.name} API key</span>
        <input type="password" value={value} placeholder={provider.keyHint} autoComplete="off" spellCheck={false} onChange={(e) => setValue(e.target.value)} />
      </label>
      <OutsideLink href={provider.keyPage}>Get a {provider.name} API key</OutsideLink>
      <p className="small muted">
        The key is saved in {keyPlace()} and sent only to {provider.name}. Usage is billed to your {provider.name} account.
      </p>
      {error !== null && (
        <p className="error" role="alert">
          {error}
        </p>
      )}
      <div className="row">
        <button type="button" className="ghost" onClick={onChangeModel}>
          Change model
        </button>
        <button type="submit" className="primary" disabled={testing || value.trim() === ""}>
          {testing ? "Testing…" : "Test & save"}
        </button>
      </div>
    </form>
  );
}

function SetupView({ model, apiKey, onChangeModel, onRemoved }: { model: AiModel; apiKey: string; onChangeModel: () => void; onRemoved: () => void }) {
  const setup = usePanel((s) => s.setup);
  const symbol = useTerminal((s) => s.activeSymbol);
  const error = useAnalysis((s) => (s.status === "error" ? s.error : null));
  const analysis = analysisStoreFor(useTerminalStore());
  const [removeError, setRemoveError] = useState<string | null>(null);
  return (
    <div className="analyst-pad analyst-setup">
      <div className="row">
        <span className="grow small">
          {model.label} · key {maskKey(apiKey)}
        </span>
        <button type="button" className="ghost" onClick={onChangeModel}>
          Change model
        </button>
        <button
          type="button"
          className="ghost"
          onClick={() => {
            setRemoveError(null);
            removeAiKey(model.provider).then(onRemoved, (e: unknown) => setRemoveError(e instanceof Error ? e.message : String(e)));
          }}
        >
          Remove key
        </button>
      </div>
      {removeError !== null && <p className="error">{removeError}</p>}
      <fieldset>
        <legend>What setup are you looking for?</legend>
        {SETUP_CHOICES.map((c) => (
          <label key={c.kind} className="analyst-choice">
            <input type="radio" name="analyst-setup" checked={setup === c.kind} onChange={() => panelStore().getState().setSetup(c.kind)} />
            <span>
              <strong>{c.name}</strong>
              <span className="small muted"> {c.description}</span>
            </span>
          </label>
        ))}
      </fieldset>
      {error !== null && (
        <p className="error" role="alert">
          {error}
        </p>
      )}
      <p className="small muted">
        Scans {symbol} top-down from the chart's timeframe, backtests the last year, then asks {model.label}.
      </p>
      <button type="button" className="primary" onClick={() => void analysis.getState().start()}>
        Analyse chart
      </button>
    </div>
  );
}

function ProgressView() {
  const stage = useAnalysis((s) => s.stage);
  const analysis = analysisStoreFor(useTerminalStore());
  let text = "Starting…";
  let step = 1;
  if (stage?.stage === "history") text = stage.bars > 0 ? `Loading ${stage.timeframe} history · ${stage.bars.toLocaleString()} bars` : `Loading ${stage.timeframe} history…`;
  else if (stage?.stage === "scan") {
    text = "Scanning setups and backtesting the last year…";
    step = 2;
  } else if (stage?.stage === "ai") {
    text = `${stage.model} is reading the chart…`;
    step = 3;
  }
  return (
    <div className="analyst-pad analyst-progress" aria-live="polite">
      <p data-testid="analyst-progress">{text}</p>
      <div className="analyst-bar" role="progressbar" aria-valuemin={0} aria-valuemax={3} aria-valuenow={step}>
        <div style={{ width: `${(step / 3) * 100}%` }} />
      </div>
      <p className="small muted">Runs in the background: the chart and order ticket stay fully responsive.</p>
      <div className="row">
        <span className="grow small muted">Step {step} of 3</span>
        <button type="button" onClick={() => analysis.getState().cancel()}>
          Cancel
        </button>
      </div>
    </div>
  );
}

const pct = (r: SetupResults) => (r.winRate === null ? "–" : `${Math.round(r.winRate * 100)}%`);
const avg = (r: SetupResults) => (r.avgR === null ? "–" : `${r.avgR >= 0 ? "+" : ""}${r.avgR.toFixed(2)}R`);
const finished = (r: SetupResults) => r.wins + r.losses + r.timeouts;

function RateCells({ r }: { r: SetupResults }) {
  return (
    <>
      <td className="num">{finished(r)}</td>
      <td className="num">
        {r.wins}/{r.losses}
      </td>
      <td className={r.lowSample ? "num muted" : "num"}>{pct(r)}</td>
      <td className="num">{avg(r)}</td>
    </>
  );
}

function SetupRecord({ report, rr }: { report: SetupReport; rr: number }) {
  const small = report.year.fixed.lowSample || report.year.level.lowSample;
  return (
    <section className="analyst-record">
      <h3>{setupName(report.setup)}: how this setup did on this chart</h3>
      <table>
        <thead>
          <tr>
            <th />
            <th colSpan={4}>Fixed {rr}R target</th>
            <th colSpan={4}>Next level target</th>
          </tr>
          <tr>
            <th />
            {["Trades", "W/L", "Win rate", "Avg", "Trades", "W/L", "Win rate", "Avg"].map((h, i) => (
              <th key={i}>{h}</th>
            ))}
          </tr>
        </thead>
        <tbody>
          <tr>
            <th>Last month</th>
            <RateCells r={report.month.fixed} />
            <RateCells r={report.month.level} />
          </tr>
          <tr>
            <th>{report.year.complete ? "Last year" : "Last year*"}</th>
            <RateCells r={report.year.fixed} />
            <RateCells r={report.year.level} />
          </tr>
        </tbody>
      </table>
      <p className="small muted">
        Longest losing run in the year: {report.year.fixed.maxLosingStreak} (fixed), {report.year.level.maxLosingStreak} (next level).
        {!report.year.complete && " *The loaded history covers less than a year."}
        {small && " Fewer than 20 finished trades: treat the rate as a rough guide."}
      </p>
    </section>
  );
}

function ResultView({ result }: { result: AnalysisResult }) {
  const terminal = useTerminalStore();
  const analysis = analysisStoreFor(terminal);
  const chartSymbol = useTerminal((s) => s.activeSymbol);
  const digits = useTerminal((s) => s.symbolInfos[result.symbol]?.digits ?? 5);
  // Only re-renders after a draw; whether the result was drawn is kept beside the drawing code.
  const [, setDraws] = useState(0);
  const { verdict, plan, warnings } = result.outcome;
  const { entry, htf, bias } = result.timeframes;
  const timeCtx = useTimeContext();
  // In the chosen display zone, from the machine's zone data like every other time shown.
  const time = formatClock(utcToDisplay(Math.floor(result.at / 1000), timeCtx), timeCtx.hour12);
  const recordSetup = plan?.candidate.signal.setup ?? (result.setup === "AUTO" ? null : result.setup);
  const record = result.scan.report.setups.find((r) => r.setup === recordSetup);
  const drawn = planDrawn(result);
  const sameSymbol = chartSymbol === result.symbol;
  const price = (v: number) => formatPrice(v, digits);
  return (
    <div className="analyst-pad analyst-result" data-testid="analyst-result">
      <p className="small muted">
        {result.symbol} · {bias} → {htf} → {entry} · {result.model.label} · {time}
      </p>
      {plan !== null ? (
        <section className={`analyst-plan ${plan.candidate.signal.direction === "long" ? "buy" : "sell"}`}>
          <h3>
            {plan.candidate.signal.direction === "long" ? "Buy limit" : "Sell limit"} · {setupName(plan.candidate.signal.setup)} · {verdict.confidence} confidence
          </h3>
          <dl>
            <dt>Entry</dt>
            <dd className="num">{price(plan.candidate.signal.entry)}</dd>
            <dt>Stop loss</dt>
            <dd className="num">{price(plan.candidate.signal.stop)}</dd>
            <dt title={plan.targetLabel}>Take profit</dt>
            <dd className="num" title={plan.targetLabel}>
              {price(plan.target)}
            </dd>
            <dt>Reward : risk</dt>
            <dd className="num">{plan.rr.toFixed(1)}R</dd>
          </dl>
          <p className="small muted">
            Target: {plan.targetLabel}. {plan.candidate.signal.note}.
          </p>
        </section>
      ) : (
        <section className="analyst-plan none">
          <h3>No trade right now</h3>
          <p className="small">
            {result.scan.candidates.length === 0
              ? `No ${result.setup === "AUTO" ? "" : `${setupName(result.setup)} `}setup is waiting for entry on ${result.symbol} ${entry}.`
              : "The AI found none of the waiting setups worth taking."}
          </p>
        </section>
      )}
      {warnings.map((w) => (
        <p key={w} className="note analyst-warning">
          {w}
        </p>
      ))}
      <h4>Market read ({verdict.bias})</h4>
      <p>{verdict.narrative}</p>
      <h4>{plan !== null ? "Why this trade" : "Why no trade"}</h4>
      <p>{verdict.rationale}</p>
      {verdict.invalidation !== "" && (
        <>
          <h4>Invalidation</h4>
          <p>{verdict.invalidation}</p>
        </>
      )}
      {verdict.watch !== "" && (
        <>
          <h4>{plan !== null ? "Managing it" : "What to watch"}</h4>
          <p>{verdict.watch}</p>
        </>
      )}
      {record !== undefined && <SetupRecord report={record} rr={result.rr} />}
      {result.setup === "AUTO" && (
        <section className="analyst-record">
          <h3>All setups, last year</h3>
          <table>
            <thead>
              <tr>
                <th />
                <th>Trades</th>
                <th>Win rate ({result.rr}R)</th>
                <th>Avg</th>
                <th>Win rate (level)</th>
                <th>Avg</th>
              </tr>
            </thead>
            <tbody>
              {result.scan.ranked.map((kind) => {
                const r = result.scan.report.setups.find((s) => s.setup === kind);
                if (r === undefined) return null;
                return (
                  <tr key={kind}>
                    <th>{setupName(kind)}</th>
                    <td className="num">{finished(r.year.fixed)}</td>
                    <td className={r.year.fixed.lowSample ? "num muted" : "num"}>{pct(r.year.fixed)}</td>
                    <td className="num">{avg(r.year.fixed)}</td>
                    <td className={r.year.level.lowSample ? "num muted" : "num"}>{pct(r.year.level)}</td>
                    <td className="num">{avg(r.year.level)}</td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </section>
      )}
      <p className="small muted">
        Win rates come from replaying this symbol's past setups with the same rules, not from the AI. Past results do not guarantee future ones; this is not financial advice.
      </p>
      <div className="row analyst-actions">
        <button type="button" className="ghost" onClick={() => analysis.getState().reset()}>
          New analysis
        </button>
        <button type="button" onClick={() => void analysis.getState().start()}>
          Run again
        </button>
        {plan !== null && (
          <button
            type="button"
            className="primary"
            disabled={drawn || !sameSymbol}
            title={sameSymbol ? "Draws the zone and the trade, and fills the order ticket. Nothing is sent until you confirm the order." : `Switch the chart to ${result.symbol} to draw this trade.`}
            onClick={() => {
              drawPlanOnChart(terminal, result, plan);
              setDraws((n) => n + 1);
            }}
          >
            {drawn ? "Drawn on chart" : "Draw on chart"}
          </button>
        )}
      </div>
    </div>
  );
}
