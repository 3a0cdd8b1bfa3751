import type { ReactNode } from "react";
import { Dialog } from "../terminal/react/Dialog";
import { useTerminal } from "../terminal/react/storeContext";
import { writeStorage } from "../terminal/storage";
import type { Mt5Installation } from "./records";
import { isLinuxAgent, useSetupService } from "./service";
import {
  SETUP_DONE_KEY,
  TEXT,
  accountLine,
  forcedButtonLabel,
  installFolderText,
  installationChips,
  isBusy,
  mainButtonLabel,
  setupConnected,
  setupNotes,
} from "./setupModel";
import { useSetupDialog, type SetupDialogState } from "./useSetupDialog";

/** The steps in MetaTrader 5 that attach BridgeEA; the copy step only while the file is not there yet. */
function AttachSteps({ copy, first }: { copy: boolean; first?: ReactNode }) {
  return (
    <ol className="setup-steps" data-testid="setup-attach-steps">
      {first}
      {copy && (
        <li>
          In MT5 choose <b>File → Open Data Folder</b>, open <b>MQL5/Experts</b> and copy the file there.
        </li>
      )}
      <li>
        In MT5&apos;s Navigator, right-click <b>Expert Advisors</b> and choose <b>Refresh</b>.
      </li>
      <li>
        In <b>Tools → Options → Expert Advisors</b>, tick <b>Allow algorithmic trading</b> and <b>Allow WebRequest for listed URL</b>,
        then add &quot;127.0.0.1&quot; to that list and press OK.
      </li>
      <li>
        Drag <b>BridgeEA</b> onto any chart and press OK. The <b>Algo Trading</b> button must be green.
      </li>
    </ol>
  );
}

function ManualSetup({ state }: { state: SetupDialogState }) {
  const save = (
    <li>
      <button type="button" data-testid="setup-save" onClick={() => void state.save()}>
        {TEXT.save}
      </button>{" "}
      <span className="muted" data-testid="setup-saved">
        {state.savedPath === null ? TEXT.saveWhere : `${TEXT.savedTo}${state.savedPath}`}
      </span>
    </li>
  );
  return (
    <div className="setup-manual" data-testid="setup-manual">
      <p>
        No MetaTrader 5 was found in your Wine folders (<code>~/.wine</code>, <code>~/.mt5</code>, Bottles, PlayOnLinux, Lutris or{" "}
        <code>$WINEPREFIX</code>). Add BridgeEA yourself once; it then connects to Varnello on this computer by itself.
      </p>
      <AttachSteps copy first={save} />
      {state.saveError !== null && (
        <p className="error" data-testid="setup-save-error">
          {state.saveError}
        </p>
      )}
    </div>
  );
}

function InstallationRow({
  installation,
  checked,
  disabled,
  onSelect,
}: {
  installation: Mt5Installation;
  checked: boolean;
  disabled: boolean;
  onSelect: () => void;
}) {
  return (
    <label className={checked ? "setup-install selected" : "setup-install"} data-testid="setup-installation">
      <input type="radio" name="mt5-installation" checked={checked} disabled={disabled} onChange={onSelect} />
      <span className="setup-install-text">
        <b>{installation.name}</b>
        <span className="muted">{accountLine(installation)}</span>
        <span className="small muted setup-path" title={installation.installDir}>
          {installFolderText(installation)}
        </span>
        <span className="setup-chips">
          {installationChips(installation).map((chip) => (
            <span key={chip} className="badge">
              {chip}
            </span>
          ))}
        </span>
      </span>
    </label>
  );
}

function Body({ state, inShell, linux, busy }: { state: SetupDialogState; inShell: boolean; linux: boolean; busy: boolean }) {
  if (!inShell) return <p data-testid="setup-body">{TEXT.outsideShell}</p>;
  if (state.loadError !== null) {
    return (
      <p className="error" data-testid="setup-body">
        {state.loadError}
      </p>
    );
  }
  if (state.installations === null) return <p data-testid="setup-body">{TEXT.looking}</p>;
  if (state.installations.length === 0) {
    return linux ? <ManualSetup state={state} /> : <p data-testid="setup-body">{TEXT.noneFound}</p>;
  }
  return (
    <div className="setup-list" role="radiogroup" aria-label={TEXT.listLabel}>
      {state.installations.map((i) => (
        <InstallationRow
          key={i.id}
          installation={i}
          checked={i.id === state.selectedId}
          disabled={busy}
          onSelect={() => state.select(i.id)}
        />
      ))}
    </div>
  );
}

/** The "Connect MetaTrader 5" dialog; mounted while open, so each opening starts idle. */
export function Mt5SetupDialog({ onClose, userAgent = navigator.userAgent }: { onClose: () => void; userAgent?: string }) {
  const service = useSetupService();
  const status = useTerminal((s) => s.bridgeStatus);
  const connected = setupConnected(status);
  const signedIn = useTerminal((s) => s.cloudStatus?.connected === true);
  const state = useSetupDialog(service, connected);
  const inShell = service !== null;
  const linux = inShell && isLinuxAgent(userAgent);
  const { phase, selected } = state;
  const busy = isBusy(phase);
  const notes = setupNotes(selected, phase, signedIn);
  const forced = forcedButtonLabel(selected, phase);

  const close = () => {
    if (connected) writeStorage(SETUP_DONE_KEY, "1");
    onClose();
  };

  return (
    <Dialog title={TEXT.title} onCancel={close} closeLabel="Close" testId="mt5-setup">
      <p className="setup-status" data-testid="setup-status">
        {connected ? (
          <>
            <span className="up">✓</span> Connected to account #{status.accountLogin}
            {status.eaVersion !== null ? ` · BridgeEA ${status.eaVersion}` : ""}
          </>
        ) : (
          <>
            {TEXT.intro}
            {linux ? TEXT.introLinux : TEXT.introElsewhere}
          </>
        )}
      </p>
      <Body state={state} inShell={inShell} linux={linux} busy={busy} />
      <div className="setup-notes" data-phase={phase.kind}>
        {notes.restart && <p className="note">{TEXT.restartNote}</p>}
        {notes.web && <p className="note">{TEXT.webNote}</p>}
        {notes.progress !== null && (
          <p className="setup-progress" data-testid="setup-progress">
            <span className="spinner" aria-hidden="true" /> {notes.progress}
          </p>
        )}
        {notes.attachSteps && <AttachSteps copy={false} />}
        {notes.wine && <p className="note">{TEXT.wineNote}</p>}
        {notes.connected && (
          <p className="note ok" data-testid="setup-connected">
            {TEXT.connectedNote}
          </p>
        )}
        {notes.failure !== null && (
          <div className="setup-failure" role="alert" data-testid="setup-failure">
            <p className="error">{notes.failure.message}</p>
            {notes.failure.hints.length > 0 && (
              <ul>
                {notes.failure.hints.map((h) => (
                  <li key={h}>{h}</li>
                ))}
              </ul>
            )}
          </div>
        )}
      </div>
      <footer className="row end">
        <button type="button" data-testid="setup-refresh" disabled={busy || state.refreshing || !inShell} onClick={() => void state.refresh()}>
          {state.refreshing ? TEXT.refreshing : TEXT.refresh}
        </button>
        {forced !== null && (
          <button
            type="button"
            data-testid="setup-forced"
            title={TEXT.forcedTitle}
            disabled={busy || !inShell}
            onClick={() => void state.connect(true)}
          >
            {forced}
          </button>
        )}
        <button
          type="button"
          className="primary"
          data-testid="setup-main"
          disabled={selected === null || busy || !inShell}
          onClick={() => void state.connect(false)}
        >
          {mainButtonLabel(selected)}
        </button>
      </footer>
    </Dialog>
  );
}
