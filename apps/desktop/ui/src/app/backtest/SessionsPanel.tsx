// The Backtest Sessions tab: the running session, the settings of new ones, and the sessions
// kept on this computer and in the cloud.
import { useEffect, useState, type KeyboardEvent } from "react";
import { useStore } from "zustand";
import {
  backtestOf,
  equity,
  inSync,
  readStoredSession,
  recordFromCloudForm,
  summaryFromCloud,
  type BacktestSettings,
  type SessionSummary,
} from "../../backtest";
import { useTimeContext } from "../../chart";
import { replayOf } from "../../replay";
import { errorText } from "../../terminal/errors";
import { formatReviewMoney } from "../../terminal/numbers";
import { useTerminal, useTerminalStore } from "../../terminal/react/storeContext";
import { barTimeToDisplay, formatDateTime } from "../../terminal/timeModel";
import { BacktestReport, signColour, type ReportSource } from "./BacktestReport";
import "./sessions.css";

export const PANEL_TEXTS = {
  picking: "Click a bar on the chart to start a new session, or continue one below. Nothing is sent to MT5.",
  loading: "Loading replay history…",
  preparing: "Preparing the backtest account…",
  pauses: "Switching to Live pauses this session with its open trades; continue it here any time.",
  keepsSettings: "A session keeps the settings it started with.",
  none: "No sessions yet. A session is kept as soon as it has a trade.",
  gone: "This session is no longer on this computer.",
  signIn: "Sign in to Varnello Cloud to open this session.",
  noServer: "Saved backtests are not available on the Varnello server yet.",
  bothPlaces: "On this computer and in Varnello Cloud",
  hereOnly: "On this computer; not in Varnello Cloud yet",
  cloudOnly: "In Varnello Cloud (saved from another computer)",
} as const;

/** The service's "(404)" means it keeps no backtests at all. */
export function friendlyError(message: string): string {
  return message.includes("(404)") ? PANEL_TEXTS.noServer : message;
}

export interface SessionRow {
  summary: SessionSummary;
  local: boolean;
}

/** The local sessions, then the cloud's that are not here, newest first. */
export function sessionRows(local: readonly SessionSummary[], cloud: readonly SessionSummary[]): SessionRow[] {
  const here = new Set(local.map((s) => s.id));
  return [...local.map((summary) => ({ summary, local: true })), ...cloud.filter((s) => !here.has(s.id)).map((summary) => ({ summary, local: false }))].sort(
    (a, b) => b.summary.updatedAt - a.summary.updatedAt,
  );
}

function useTimeTexts() {
  const time = useTimeContext();
  const full = (t: number) => formatDateTime(barTimeToDisplay(t, time), time.hour12);
  return { full, date: (t: number) => full(t).slice(0, 10) };
}

function useBacktest() {
  const terminal = useTerminalStore();
  return { sessions: backtestOf(terminal), replay: replayOf(terminal) };
}

const NO_SUMMARIES: SessionSummary[] = [];

/** The cloud's sessions while signed in; fetched again whenever an upload or delete lands. */
function useCloudSummaries(savedTick: number): SessionSummary[] {
  const cloud = useTerminal((s) => s.cloud);
  const signedIn = useTerminal((s) => s.cloudStatus?.connected === true);
  const [list, setList] = useState<SessionSummary[]>([]);
  const fetching = cloud !== null && signedIn;
  useEffect(() => {
    if (cloud === null || !signedIn) return;
    let live = true;
    cloud.backtestList().then(
      (answer) => {
        if (!live) return;
        const items = Array.isArray(answer) ? answer : [];
        setList(items.map(summaryFromCloud).filter((s): s is SessionSummary => s !== null));
      },
      () => live && setList([]),
    );
    return () => {
      live = false;
    };
  }, [cloud, signedIn, savedTick]);
  return fetching ? list : NO_SUMMARIES;
}

function SettingField({ label, field, step, settings, commit }: { label: string; field: keyof BacktestSettings; step: number; settings: BacktestSettings; commit: (field: keyof BacktestSettings, value: number) => number }) {
  const [text, setText] = useState(String(settings[field]));
  // New settings from the store replace what the field shows.
  const [shown, setShown] = useState(settings);
  if (shown !== settings) {
    setShown(settings);
    setText(String(settings[field]));
  }
  const done = () => {
    const value = Number(text);
    // The field shows what the store holds after normalising, even when that did not change.
    setText(String(text.trim() === "" || !Number.isFinite(value) ? settings[field] : commit(field, value)));
  };
  return (
    <label className="field">
      <span>{label}</span>
      <input
        type="number"
        min={0}
        step={step}
        value={text}
        onChange={(e) => setText(e.target.value)}
        onBlur={done}
        onKeyDown={(e: KeyboardEvent<HTMLInputElement>) => e.key === "Enter" && done()}
      />
    </label>
  );
}

export function SettingsForm() {
  const { sessions } = useBacktest();
  const settings = useStore(sessions.store, (s) => s.settings);
  const commit = (field: keyof BacktestSettings, value: number) => {
    sessions.setSettings({ [field]: value });
    return sessions.store.getState().settings[field];
  };
  return (
    <div className="bt-settings" data-testid="bt-settings">
      <SettingField label="Starting balance ($)" field="initialBalance" step={100} settings={settings} commit={commit} />
      <SettingField label="Spread (points)" field="spreadPoints" step={1} settings={settings} commit={commit} />
      <SettingField label="Commission / lot ($)" field="commissionPerLot" step={0.5} settings={settings} commit={commit} />
      <p className="hint">{PANEL_TEXTS.keepsSettings}</p>
    </div>
  );
}

function RunningBox({ openReport }: { openReport: (source: ReportSource) => void }) {
  const { sessions, replay } = useBacktest();
  const phase = useStore(replay.store, (r) => r.phase);
  const session = useStore(sessions.store, (s) => s.session);
  const account = useStore(sessions.store, (s) => s.account);
  const cursor = useStore(sessions.store, (s) => s.cursor);
  const { full, date } = useTimeTexts();
  if (phase === "picking") return <p className="bt-running-note">{PANEL_TEXTS.picking}</p>;
  if (session === null || account === null) return <p className="bt-running-note">{phase === "loading" ? PANEL_TEXTS.loading : PANEL_TEXTS.preparing}</p>;
  const title = `${session.symbol} ${session.timeframe} · from ${date(session.replayFrom)}`;
  const eq = equity(account);
  const eqColour = signColour(eq - account.balance);
  return (
    <section className="bt-running" aria-label="Running session" data-testid="bt-running">
      <h3>Running session</h3>
      <div>
        <span className="badge ok">Running</span> <strong>{title}</strong>
      </div>
      <dl className="bt-figures">
        <dt>Balance</dt>
        <dd className="num">{formatReviewMoney(account.balance)}</dd>
        <dt>Equity</dt>
        <dd className="num" style={eqColour === undefined ? undefined : { color: eqColour }}>
          {formatReviewMoney(eq)}
        </dd>
        <dt>Trades</dt>
        <dd className="num">{account.trades.length}</dd>
        <dt>Now</dt>
        <dd className="num">{cursor === null ? "—" : full(cursor)}</dd>
      </dl>
      <p className="hint">{PANEL_TEXTS.pauses}</p>
      <button
        type="button"
        disabled={account.trades.length === 0}
        onClick={() => openReport({ heading: title, account, startTime: session.replayFrom, digits: account.spec.digits })}
      >
        Report
      </button>
    </section>
  );
}

// Drawn, not typed: the window's fonts need not have these glyphs.
const ICON_PATHS = {
  computer: "M2 3h12v8H2z M6 14h4 M8 11v3",
  cloud: "M4.5 12h7a3 3 0 0 0 .4-6 4 4 0 0 0-7.7 1A2.5 2.5 0 0 0 4.5 12z",
  report: "M3 13V8 M7 13V3 M11 13V6 M2 13.5h12",
  delete: "M3 4h10 M6 4V2.5h4V4 M4.5 4l.7 9.5h5.6l.7-9.5",
} as const;

function Icon({ name }: { name: keyof typeof ICON_PATHS }) {
  return (
    <svg width="14" height="14" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.4" aria-hidden="true">
      <path d={ICON_PATHS[name]} />
    </svg>
  );
}

function Where({ row }: { row: SessionRow }) {
  const synced = row.local && inSync(row.summary);
  const title = !row.local ? PANEL_TEXTS.cloudOnly : synced ? PANEL_TEXTS.bothPlaces : PANEL_TEXTS.hereOnly;
  return (
    <span className="bt-where" title={title} role="img" aria-label={title}>
      {row.local && <Icon name="computer" />}
      {(synced || !row.local) && <Icon name="cloud" />}
    </span>
  );
}

function SessionsList({ openReport }: { openReport: (source: ReportSource) => void }) {
  const { sessions } = useBacktest();
  const local = useStore(sessions.store, (s) => s.sessions);
  const upload = useStore(sessions.store, (s) => s.upload);
  const savedTick = useStore(sessions.store, (s) => s.savedTick);
  const runningId = useStore(sessions.store, (s) => s.session?.id ?? null);
  const cloud = useTerminal((s) => s.cloud);
  const cloudRows = useCloudSummaries(savedTick);
  const [busy, setBusy] = useState<{ id: string; kind: "continue" | "report" | "delete" } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const { date } = useTimeTexts();
  const rows = sessionRows(local, cloudRows);
  const titleOf = (s: SessionSummary) => `${s.symbol} ${s.timeframe} · from ${date(s.replayFrom)}`;

  const run = (id: string, kind: "continue" | "report" | "delete", action: () => Promise<string | null>) => {
    setBusy({ id, kind });
    setError(null);
    action().then(
      (message) => {
        setBusy(null);
        if (message !== null) setError(message);
      },
      (e: unknown) => {
        setBusy(null);
        setError(friendlyError(errorText(e)));
      },
    );
  };

  const report = (row: SessionRow) =>
    run(row.summary.id, "report", async () => {
      const id = row.summary.id;
      let record = row.local ? readStoredSession(id) : null;
      if (row.local && record === null) return PANEL_TEXTS.gone;
      if (record === null) {
        if (cloud === null) return PANEL_TEXTS.signIn;
        record = recordFromCloudForm(id, await cloud.backtestGet(id), true, Date.now());
        if (record === null) return "This backtest could not be read.";
      }
      openReport({ heading: titleOf(row.summary), account: record.account, startTime: record.replayFrom, digits: record.account.spec.digits });
      return null;
    });

  const remove = (row: SessionRow) => {
    const title = titleOf(row.summary);
    if (!window.confirm(`Delete the backtest ${title}, with its journal? This can't be undone.`)) return;
    run(row.summary.id, "delete", () => sessions.deleteSession(row.summary.id));
  };

  const uploadError = upload.error === null ? null : friendlyError(upload.error);
  return (
    <section className="bt-list" aria-label="Saved sessions" data-testid="bt-sessions">
      <header>
        <h3>Sessions</h3>
        {upload.status === "saving" && <span className="hint">Saving to cloud…</span>}
        {upload.status === "error" && (
          <button type="button" className="warn" title={uploadError ?? undefined} onClick={() => void sessions.syncSessions()}>
            Not saved to cloud · Retry
          </button>
        )}
      </header>
      {upload.status === "error" && uploadError !== null && <p className="error">{uploadError}</p>}
      {error !== null && (
        <p className="error" role="alert">
          {error}
        </p>
      )}
      {rows.length === 0 ? (
        <p className="empty">{PANEL_TEXTS.none}</p>
      ) : (
        <ul className="bt-rows">
          {rows.map((row) => {
            const s = row.summary;
            const title = titleOf(s);
            const running = s.id === runningId;
            const netColour = signColour(s.net);
            return (
              <li key={s.id} data-testid={`bt-row-${s.id}`}>
                <div className="bt-row-text">
                  <strong>{title}</strong>
                  <span className="hint">
                    to {date(s.cursor)} · {s.tradeCount} {s.tradeCount === 1 ? "trade" : "trades"}
                    {s.open > 0 ? ` · ${s.open} open` : ""}
                    {" · "}
                    <span style={netColour === undefined ? undefined : { color: netColour }}>{formatReviewMoney(s.net, true)}</span>
                  </span>
                  <Where row={row} />
                </div>
                <div className="bt-row-actions">
                  {running ? (
                    <span className="badge ok">Running</span>
                  ) : (
                    <button type="button" disabled={busy !== null} onClick={() => run(s.id, "continue", () => sessions.resumeSession(s.id))}>
                      {busy?.id === s.id && busy.kind === "continue" ? "Loading…" : "Continue"}
                    </button>
                  )}
                  <button type="button" className="icon" disabled={busy !== null} aria-label={`Report for ${title}`} title="Report" onClick={() => report(row)}>
                    <Icon name="report" />
                  </button>
                  {!running && (
                    <button type="button" className="icon" disabled={busy !== null} aria-label={`Delete ${title}`} title="Delete" onClick={() => remove(row)}>
                      <Icon name="delete" />
                    </button>
                  )}
                </div>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}

export function SessionsPanel() {
  const [report, setReport] = useState<ReportSource | null>(null);
  const [settingsOpen, setSettingsOpen] = useState(true);
  return (
    <div className="bt-panel" role="region" aria-label="Backtest sessions" data-testid="bt-panel">
      <div className="bt-side">
        <RunningBox openReport={setReport} />
        <section className="bt-new">
          <button type="button" className="link" aria-expanded={settingsOpen} onClick={() => setSettingsOpen((o) => !o)}>
            {settingsOpen ? "▾" : "▸"} New session settings
          </button>
          {settingsOpen && <SettingsForm />}
        </section>
      </div>
      <SessionsList openReport={setReport} />
      {report !== null && <BacktestReport source={report} onClose={() => setReport(null)} />}
    </div>
  );
}
