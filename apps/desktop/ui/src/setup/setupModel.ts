// The set-up dialog's phases and what each installation shows and offers, apart from the
// screen, so the rules can be read and tested in one place.

import type { BridgeStatusMessage } from "../terminal/protocol";
import type { ConnectOutcome, Mt5Installation } from "./records";

export const SETUP_DONE_KEY = "varnello:mt5-setup-done";
/** How long the dialog waits for BridgeEA when the trader still has to attach it, and when not. */
export const ATTACH_WAIT_MS = 180_000;
export const START_WAIT_MS = 60_000;
/** The top bar opens the dialog by itself this long after it is first shown, once. */
export const FIRST_RUN_DELAY_MS = 4_000;

export type SetupPhase =
  | { kind: "idle" }
  | { kind: "working"; message: string }
  | { kind: "waiting"; message: string; attach: boolean }
  | { kind: "connected" }
  | { kind: "failed"; message: string; hints: string[] };

export const IDLE: SetupPhase = { kind: "idle" };

export const TEXT = {
  title: "Connect MetaTrader 5",
  outsideShell: "Connecting MT5 is available in the Varnello desktop app.",
  looking: "Looking for MetaTrader 5…",
  noneFound: "No MetaTrader 5 was found on this PC. Install MT5 from your broker, log in to your account once, then press Refresh.",
  intro: "Varnello trades through BridgeEA, a small Expert Advisor running in MT5. ",
  introLinux: "Varnello installs it; you attach it to a chart once.",
  introElsewhere: "Varnello installs it and starts it for you.",
  listLabel: "MetaTrader 5 installation",
  notLoggedIn: "Not logged in yet",
  restartNote: "MetaTrader 5 is open. It will close and reopen once to start BridgeEA; open charts and settings are kept.",
  webNote:
    'To trade this account from Varnello Web as well, press "Restart MT5 and connect" once. Varnello adds your web access to BridgeEA while MT5 is closed.',
  wineNote: "MT5 runs in Wine here: Varnello installs BridgeEA into it, then you attach it to a chart once.",
  connectedNote: "MT5 is connected. You can close this window.",
  restarting: "Closing MetaTrader 5 and starting it again with BridgeEA…",
  installing: "Installing BridgeEA…",
  waitInstalled: "BridgeEA is installed in MT5. Waiting for it to connect once you have done this in MT5:",
  waitAlreadyRunning: "Waiting for BridgeEA (MT5 is already running it)…",
  waitStarting: "Waiting for MetaTrader 5 to start and BridgeEA to connect…",
  notConnected: "BridgeEA has not connected to Varnello yet.",
  refresh: "Refresh",
  refreshing: "Looking…",
  forcedTitle: "Closes and reopens MT5 with BridgeEA running (and its Varnello Web settings when signed in)",
  restartAndConnect: "Restart MT5 and connect",
  startAndReattach: "Start MT5 and re-attach",
  install: "Install BridgeEA",
  connect: "Connect",
  save: "Save BridgeEA.ex5",
  saveWhere: "It goes to your Downloads folder, or to your home folder if you have none.",
  savedTo: "Saved to ",
} as const;

export const ATTACH_HINTS = [
  "Check that MT5 is logged in to your trading account and BridgeEA is on a chart.",
  'In Tools → Options → Expert Advisors, "Allow WebRequest for listed URL" must be ticked with 127.0.0.1 on the list.',
  'Make sure the "Algo Trading" button on MT5\'s toolbar is green.',
] as const;

export const START_HINTS = [
  "Check that MT5 is logged in to your trading account.",
  'Make sure the "Algo Trading" button on MT5\'s toolbar is green.',
  'Then press "Restart MT5 and connect" below.',
] as const;

/** Connected for the set-up: BridgeEA is on the bridge and reports its account. */
export function setupConnected(status: Pick<BridgeStatusMessage, "mt5Connected" | "accountLogin">): boolean {
  return status.mt5Connected && status.accountLogin !== null;
}

/** A terminal the program stops and starts itself: only outside Wine, only while it runs. */
export function needsRestart(installation: Mt5Installation, forced: boolean): boolean {
  return !installation.wine && installation.running && (forced || !installation.eaAttached);
}

export function isBusy(phase: SetupPhase): boolean {
  return phase.kind === "working" || phase.kind === "waiting";
}

export function accountLine(installation: Mt5Installation): string {
  const parts = [installation.server, installation.login === undefined ? undefined : `#${installation.login}`].filter(
    (p): p is string => p !== undefined && p !== "",
  );
  return parts.length > 0 ? parts.join(" · ") : TEXT.notLoggedIn;
}

// A Wine program folder as discovery maps it into the prefix: through the prefix's drive link
// ("dosdevices/c:") or its drive folder ("drive_c"); the last such step is the drive.
const WINE_DRIVE = /^(.*)\/(?:dosdevices\/([A-Za-z]):|drive_(c))(?:\/(.*))?$/;

/**
 * The program folder as the trader knows it: for Wine, the Windows path and the prefix it
 * lives in ("C:\Program Files\MetaTrader 5 in /home/t/.wine"); else the path as it is.
 */
export function installFolderText(installation: Pick<Mt5Installation, "installDir" | "wine">): string {
  const m = installation.wine ? WINE_DRIVE.exec(installation.installDir) : null;
  if (m === null) return installation.installDir;
  const [, prefix, linked, folder, rest] = m;
  const drive = (linked ?? folder ?? "c").toUpperCase();
  const windows = `${drive}:\\${(rest ?? "").split("/").filter((p) => p !== "").join("\\")}`;
  return prefix === "" ? windows : `${windows} in ${prefix}`;
}

export function installationChips(installation: Mt5Installation): string[] {
  const chips: string[] = [];
  if (installation.running) chips.push("Running");
  if (installation.eaAttached && installation.eaWebReady) chips.push("Web");
  if (installation.eaAttached) chips.push("EA on chart");
  else if (installation.eaInstalled) chips.push("EA installed");
  return chips;
}

/** The selection after a refresh: the same installation while it is listed, else the first. */
export function keptSelection(list: readonly Mt5Installation[], selected: string | null): string | null {
  if (selected !== null && list.some((i) => i.id === selected)) return selected;
  return list[0]?.id ?? null;
}

export function workingMessage(installation: Mt5Installation, restart: boolean): string {
  return needsRestart(installation, restart) ? TEXT.restarting : TEXT.installing;
}

export function waitingPhase(outcome: ConnectOutcome): SetupPhase {
  switch (outcome) {
    case "installed":
      return { kind: "waiting", message: TEXT.waitInstalled, attach: true };
    case "alreadyRunning":
      return { kind: "waiting", message: TEXT.waitAlreadyRunning, attach: false };
    default:
      return { kind: "waiting", message: TEXT.waitStarting, attach: false };
  }
}

/** The failure when BridgeEA did not come in time: the journal's hints, else the usual causes. */
export function notConnectedPhase(attach: boolean, diagnosed: readonly string[] | null): SetupPhase {
  const hints = diagnosed !== null && diagnosed.length > 0 ? [...diagnosed] : [...(attach ? ATTACH_HINTS : START_HINTS)];
  return { kind: "failed", message: TEXT.notConnected, hints };
}

export function waitMs(attach: boolean): number {
  return attach ? ATTACH_WAIT_MS : START_WAIT_MS;
}

/** The main button's label for the selected installation. */
export function mainButtonLabel(installation: Mt5Installation | null): string {
  if (installation?.wine) return TEXT.install;
  if (installation && needsRestart(installation, false)) return TEXT.restartAndConnect;
  return TEXT.connect;
}

/**
 * The forced restart's label, or null when it is not offered: never under Wine, not when the
 * main button already restarts, and only once BridgeEA is on a chart or a try failed.
 */
export function forcedButtonLabel(installation: Mt5Installation | null, phase: SetupPhase): string | null {
  if (!installation || installation.wine || needsRestart(installation, false)) return null;
  if (!installation.eaAttached && phase.kind !== "failed") return null;
  return installation.running ? TEXT.restartAndConnect : TEXT.startAndReattach;
}

export interface SetupNotes {
  restart: boolean;
  web: boolean;
  progress: string | null;
  attachSteps: boolean;
  wine: boolean;
  connected: boolean;
  failure: { message: string; hints: string[] } | null;
}

export function setupNotes(installation: Mt5Installation | null, phase: SetupPhase, signedIn: boolean): SetupNotes {
  const busy = isBusy(phase);
  return {
    restart: installation !== null && phase.kind === "idle" && needsRestart(installation, false),
    web:
      installation !== null &&
      !installation.wine &&
      signedIn &&
      installation.running &&
      installation.eaAttached &&
      !installation.eaWebReady &&
      !busy,
    progress: phase.kind === "working" || phase.kind === "waiting" ? phase.message : null,
    attachSteps: phase.kind === "waiting" && phase.attach,
    wine: installation !== null && installation.wine && phase.kind === "idle",
    connected: phase.kind === "connected",
    failure: phase.kind === "failed" ? { message: phase.message, hints: phase.hints } : null,
  };
}
