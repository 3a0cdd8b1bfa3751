import { useState } from "react";
import { TelegramCard } from "../account";
import { insideShell } from "../shell/shell";
import { ALERT_LENGTH_MAX, ALERT_MESSAGE_MAX, normalizeAlert, validateAlert } from "../terminal/alertRules";
import {
  MIN_ALERTS_VERSION,
  alertNumber,
  alertStatus,
  canAddAlert,
  describeAlert,
  describeFired,
  firedSideLabel,
  notifyHintText,
  systemNotificationLabel,
} from "../terminal/alerts";
import { TIMEFRAMES, type AlertCondition, type AlertKind, type PriceAlert, type Timeframe } from "../terminal/protocol";
import { formatBrokerDateTime } from "../terminal/timeModel";
import { versionAtLeast } from "../terminal/version";
import { notificationPermission, requestNotificationPermission, type NotificationPermissionState } from "./alertEffects";
import { Dialog } from "../terminal/react/Dialog";
import { useAlerts, useAlertsStore, useTerminal } from "../terminal/react/storeContext";
import { useTimeContext } from "../chart";

const KINDS: { value: AlertKind; label: string }[] = [
  { value: "PRICE", label: "Price" },
  { value: "EMA", label: "Price crosses EMA" },
  { value: "RSI", label: "RSI level" },
];
const CONDITIONS: { value: AlertCondition; label: string }[] = [
  { value: "CROSS", label: "Crossing" },
  { value: "CROSS_UP", label: "Crossing up" },
  { value: "CROSS_DOWN", label: "Crossing down" },
];
const SOURCES = ["close", "open", "high", "low", "hl2", "hlc3", "ohlc4"] as const;

function numberOr(text: string, fallback: number): number {
  const n = Number(text.replace(",", "."));
  return text.trim() === "" || !Number.isFinite(n) ? fallback : n;
}

/** The editor of one alert (modal); Escape cancels. */
export function AlertEditor() {
  const editor = useAlerts((s) => s.editor);
  if (!editor) return null;
  return <AlertEditorDialog key={editor.draft.id} initial={editor.draft} isNew={editor.isNew} />;
}

function AlertEditorDialog({ initial, isNew }: { initial: PriceAlert; isNew: boolean }) {
  const alerts = useAlertsStore();
  const [draft, setDraft] = useState<PriceAlert>(initial);
  const [levelText, setLevelText] = useState(initial.level > 0 ? alertNumber(initial.level) : "");
  const [lengthText, setLengthText] = useState(String(initial.length));
  const [error, setError] = useState<string | null>(null);
  const close = () => alerts.getState().closeEditor();
  const current: PriceAlert = {
    ...draft,
    level: draft.kind === "EMA" ? 0 : numberOr(levelText, 0),
    length: numberOr(lengthText, Number.NaN),
  };
  const preview = describeAlert(normalizeAlert(current));

  const save = async () => {
    const alert = normalizeAlert({ ...current, active: true });
    const refusal = validateAlert(alert);
    if (refusal !== null) {
      setError(refusal);
      return;
    }
    const failure = await alerts.getState().save(alert);
    if (failure !== null) setError(failure);
    else close();
  };

  const set = (partial: Partial<PriceAlert>) => setDraft((d) => ({ ...d, ...partial }));
  const indicator = draft.kind !== "PRICE";

  return (
    <Dialog title={isNew ? "Create alert" : "Edit alert"} onCancel={close} closeLabel="Cancel" testId="alert-editor">
      <div className="form">
        <label className="field">
          <span>Symbol</span>
          <input
            value={draft.symbol}
            maxLength={64}
            onChange={(e) => set({ symbol: e.target.value.toUpperCase() })}
          />
        </label>
        <label className="field">
          <span>Alert on</span>
          <select
            value={draft.kind}
            onChange={(e) => {
              const kind = e.target.value as AlertKind;
              set({ kind });
              const level = numberOr(levelText, 0);
              if (kind === "RSI" && !(level > 0 && level < 100)) setLevelText("70");
            }}
          >
            {KINDS.map((k) => (
              <option key={k.value} value={k.value}>
                {k.label}
              </option>
            ))}
          </select>
        </label>
        <label className="field">
          <span>Condition</span>
          <select value={draft.condition} onChange={(e) => set({ condition: e.target.value as AlertCondition })}>
            {CONDITIONS.map((c) => (
              <option key={c.value} value={c.value}>
                {c.label}
              </option>
            ))}
          </select>
        </label>
        {draft.kind !== "EMA" && (
          <label className="field">
            <span>{draft.kind === "RSI" ? "RSI level" : "Price"}</span>
            <input className="num" inputMode="decimal" value={levelText} onChange={(e) => setLevelText(e.target.value)} />
          </label>
        )}
        {indicator && (
          <>
            <label className="field">
              <span>Length</span>
              <input
                className="num"
                inputMode="numeric"
                value={lengthText}
                onChange={(e) => setLengthText(e.target.value)}
                aria-describedby="alert-length-range"
              />
              <small id="alert-length-range" className="muted">
                1 to {ALERT_LENGTH_MAX}
              </small>
            </label>
            <label className="field">
              <span>Source</span>
              <select value={draft.source} onChange={(e) => set({ source: e.target.value })}>
                {SOURCES.map((s) => (
                  <option key={s} value={s}>
                    {s}
                  </option>
                ))}
              </select>
            </label>
          </>
        )}
        {(indicator || draft.onBarClose) && (
          <label className="field">
            <span>Timeframe</span>
            <select value={draft.timeframe} onChange={(e) => set({ timeframe: e.target.value as Timeframe })}>
              {TIMEFRAMES.map((tf) => (
                <option key={tf} value={tf}>
                  {tf}
                </option>
              ))}
            </select>
          </label>
        )}
        <label className="field">
          <span>Trigger</span>
          <select value={draft.repeat} onChange={(e) => set({ repeat: e.target.value === "EVERY" ? "EVERY" : "ONCE" })}>
            <option value="ONCE">Only once</option>
            <option value="EVERY">Every time (at most once a minute)</option>
          </select>
        </label>
        <label className="check">
          <input type="checkbox" checked={draft.onBarClose} onChange={(e) => set({ onBarClose: e.target.checked })} />
          Only when a bar closes
        </label>
        <label className="field wide">
          <span>Message</span>
          <input
            maxLength={ALERT_MESSAGE_MAX}
            placeholder="Optional note sent with the alert"
            value={draft.message}
            onChange={(e) => set({ message: e.target.value })}
          />
        </label>
        <fieldset className="wide">
          <legend>Notify</legend>
          <label className="check">
            <input type="checkbox" checked={draft.notifyTelegram} onChange={(e) => set({ notifyTelegram: e.target.checked })} />
            Telegram
          </label>
          <small className="muted">
            {notifyHintText(insideShell())}
          </small>
        </fieldset>
      </div>
      <p className="preview" data-testid="alert-preview">
        {preview}
      </p>
      {error !== null && (
        <p className="error" role="alert">
          {error}
        </p>
      )}
      <footer className="row end">
        {!isNew && (
          <button
            type="button"
            className="danger"
            onClick={() => {
              void alerts.getState().remove(draft.id);
              close();
            }}
          >
            Delete
          </button>
        )}
        <button type="button" onClick={close}>
          Cancel
        </button>
        <button type="button" className="primary" onClick={() => void save()}>
          {isNew ? "Create" : "Save"}
        </button>
      </footer>
    </Dialog>
  );
}

function NotificationsCard() {
  const prefs = useAlerts((s) => s.prefs);
  const alerts = useAlertsStore();
  const [permission, setPermission] = useState<NotificationPermissionState>(notificationPermission);
  const shell = insideShell();
  return (
    <section className="card">
      <h3>On this computer</h3>
      <label className="check">
        <input type="checkbox" checked disabled />
        Pop-up in Varnello
      </label>
      <label className="check">
        <input type="checkbox" checked={prefs.sound} onChange={(e) => alerts.getState().setPrefs({ sound: e.target.checked })} />
        Sound
      </label>
      <label className="check">
        <input
          type="checkbox"
          checked={prefs.systemNotification}
          onChange={(e) => alerts.getState().setPrefs({ systemNotification: e.target.checked })}
        />
        {systemNotificationLabel(shell)}
      </label>
      {prefs.systemNotification && permission === "default" && (
        <button type="button" onClick={() => void requestNotificationPermission().then(setPermission)}>
          Allow notifications
        </button>
      )}
      {prefs.systemNotification && (permission === "denied" || permission === "unsupported") && (
        <p className="note">This browser blocks notifications for Varnello. Allow them in the site settings.</p>
      )}
      <p className="muted">These need Varnello open. Telegram also works when it is closed.</p>
    </section>
  );
}

export function AlertsPanel() {
  const alerts = useAlertsStore();
  const items = useAlerts((s) => s.items);
  const error = useAlerts((s) => s.error);
  const fired = useAlerts((s) => s.fired);
  const status = useTerminal((s) => s.bridgeStatus);
  const symbol = useTerminal((s) => s.activeSymbol);
  const timeframe = useTerminal((s) => s.timeframe);
  const time = useTimeContext();
  const connected = status.mt5Connected;
  const tooOld = connected && status.eaVersion !== null && !versionAtLeast(status.eaVersion, MIN_ALERTS_VERSION);
  const note = !connected
    ? "Connect MT5 (BridgeEA) to see and set alerts."
    : tooOld
      ? `Alerts need BridgeEA ${MIN_ALERTS_VERSION} or newer (this one is ${status.eaVersion ?? ""}). Reinstall the EA from the MT5 setup.`
      : `BridgeEA checks these alerts in MT5${status.accountLogin !== null ? ` for account ${status.accountLogin}` : ""}, even when Varnello is closed. Alt+A adds one on the chart.`;
  return (
    <div className="alerts-panel">
      <div className="alerts-main">
        <div className="row">
          <button
            type="button"
            className="primary"
            data-testid="new-alert"
            disabled={!connected || tooOld || !canAddAlert(items)}
            onClick={() => alerts.getState().openNew({ symbol, timeframe })}
          >
            New alert
          </button>
          <p className="muted">{note}</p>
        </div>
        {error !== null && (
          <p className="error" role="alert">
            {error}
          </p>
        )}
        {items.length === 0 ? (
          <p className="empty">No alerts. Use New alert, Alt+A on the chart, or the bell next to an EMA or RSI.</p>
        ) : (
          <table className="grid" aria-label="Alerts" data-testid="alerts-table">
            <thead>
              <tr>
                <th>Alert</th>
                <th>Trigger</th>
                <th>Telegram</th>
                <th>Last fired</th>
                <th>Status</th>
                <th>Actions</th>
              </tr>
            </thead>
            <tbody>
              {items.map((a) => (
                <tr key={a.id} className={a.active ? undefined : "dim"} data-testid={`alert-${a.id}`}>
                  <td>
                    {describeAlert(a)}
                    {a.message !== "" && <div className="muted small">{a.message}</div>}
                  </td>
                  <td>
                    {a.repeat === "EVERY" ? "Every time" : "Once"}
                    {a.onBarClose ? ` · on ${a.timeframe} close` : ""}
                  </td>
                  <td>{a.notifyTelegram ? "Yes" : "-"}</td>
                  <td className="num">{a.fireCount > 0 && a.firedAt > 0 ? `${formatBrokerDateTime(a.firedAt, time)} (${a.fireCount}×)` : "-"}</td>
                  <td>{alertStatus(a)}</td>
                  <td className="actions">
                    {a.active ? (
                      <button type="button" onClick={() => void alerts.getState().setActive(a.id, false)}>
                        Pause
                      </button>
                    ) : (
                      <button type="button" onClick={() => void alerts.getState().setActive(a.id, true)}>
                        Turn on (re-arms it)
                      </button>
                    )}
                    <button type="button" onClick={() => alerts.getState().openEdit(a.id)}>
                      Edit
                    </button>
                    <button type="button" className="danger" onClick={() => void alerts.getState().remove(a.id)}>
                      Delete
                    </button>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </div>
      <aside className="alerts-side">
        <section className="card">
          <div className="row">
            <h3>Recently fired</h3>
            {fired.length > 0 && (
              <button type="button" onClick={() => alerts.getState().clearFired()}>
                Clear
              </button>
            )}
          </div>
          {fired.length === 0 ? (
            <p className="muted">Nothing yet.</p>
          ) : (
            <ul className="fired-log" data-testid="fired-log">
              {fired.map((f) => (
                <li key={f.eventId}>
                  <span className="num muted">{formatBrokerDateTime(f.time, time)}</span> {describeFired(f)}
                  {firedSideLabel(f.direction)} at{" "}
                  <span className="num">{alertNumber(f.price)}</span>
                  {f.message !== "" && <span className="muted"> {f.message}</span>}
                </li>
              ))}
            </ul>
          )}
        </section>
        <NotificationsCard />
        <TelegramCard />
      </aside>
    </div>
  );
}

/** The pop-ups of fired alerts (main window). */
export function AlertToasts() {
  const toasts = useAlerts((s) => s.toasts);
  const alerts = useAlertsStore();
  return (
    <div className="toasts" role="status" aria-live="polite" data-testid="alert-toasts">
      {toasts.map((t) => (
        <div key={t.key} className="toast">
          <strong>{t.title}</strong>
          <span>{t.body}</span>
          <button type="button" onClick={() => alerts.getState().dismissToast(t.key)}>
            Dismiss
          </button>
        </div>
      ))}
    </div>
  );
}
