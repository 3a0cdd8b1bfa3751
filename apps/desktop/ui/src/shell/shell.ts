// The one module that knows the desktop shell's page interface. Everything else
// asks here whether the shell is present and goes through the functions below.

import { IPC_COMMANDS } from "./sharedConstants";

/** What the shell injects into the page before any page script runs. */
export interface ShellPageInterface {
  invoke(
    command: string,
    args?: Record<string, unknown> | Uint8Array | ArrayBuffer,
    headers?: Record<string, string>,
  ): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  setTitle(text: string): Promise<void>;
}

function looksLikeShell(value: unknown): value is ShellPageInterface {
  if (typeof value !== "object" || value === null) return false;
  const v = value as Record<string, unknown>;
  return typeof v["invoke"] === "function" && typeof v["listen"] === "function" && typeof v["setTitle"] === "function";
}

let decided: { shell: ShellPageInterface | null } | undefined;

/**
 * The shell's page interface, or null in a plain browser. Decided once per page:
 * the shell injects it at document start, so a later appearance is not the shell.
 */
export function shellInterface(): ShellPageInterface | null {
  if (decided === undefined) {
    const candidate = (globalThis as { varnelloShell?: unknown }).varnelloShell;
    decided = { shell: looksLikeShell(candidate) ? candidate : null };
  }
  return decided.shell;
}

export function insideShell(): boolean {
  return shellInterface() !== null;
}

/** Rejections carry the native side's text unchanged; other throwables become Errors. */
export function asError(reason: unknown): Error {
  if (reason instanceof Error) return reason;
  return new Error(typeof reason === "string" ? reason : String(reason));
}

/** Calls an IPC command of the shell; outside the shell there is nothing to call. */
export async function invokeShell(
  command: string,
  args?: Record<string, unknown> | Uint8Array | ArrayBuffer,
  headers?: Record<string, string>,
): Promise<unknown> {
  const shell = shellInterface();
  if (!shell) throw new Error(`"${command}" needs the desktop application`);
  try {
    return await shell.invoke(command, args, headers);
  } catch (e) {
    throw asError(e);
  }
}

/** Sets the page's title and, inside the shell, its window's. */
export async function setWindowTitle(text: string): Promise<void> {
  if (typeof document !== "undefined") document.title = text;
  await shellInterface()?.setTitle(text);
}

/** Asks the desktop program to open (or focus) the panel window of a dock tab or the ticket. */
export async function openPanelWindow(panel: string): Promise<void> {
  await invokeShell(IPC_COMMANDS.openPanelWindow, { panel });
}

/** Asks the desktop program to open a chart window on an instrument. */
export async function openChartWindow(symbol: string, timeframe: string): Promise<void> {
  await invokeShell(IPC_COMMANDS.openChartWindow, { symbol, timeframe });
}

/** A desktop notification through the desktop program. */
export async function notifyOs(title: string, body: string): Promise<void> {
  await invokeShell(IPC_COMMANDS.notifyOs, { title, body });
}

/** Resets the start-up decision; only tests load the page more than once. */
export function forgetShellDecisionForTests(): void {
  decided = undefined;
}

// Desktop services: AI provider keys in the keyring, openers and snapshots.

export type AiProvider = "google" | "openai" | "anthropic";

/** The provider's key from the desktop keyring, or null when none is stored. */
export async function aiKeyGet(provider: AiProvider): Promise<string | null> {
  const key = await invokeShell(IPC_COMMANDS.aiKeyGet, { provider });
  if (key === null || typeof key === "string") return key;
  throw new Error(`${IPC_COMMANDS.aiKeyGet} answered something that is not a key`);
}

export async function aiKeySet(provider: AiProvider, key: string): Promise<void> {
  await invokeShell(IPC_COMMANDS.aiKeySet, { provider, key });
}

export async function aiKeyDelete(provider: AiProvider): Promise<void> {
  await invokeShell(IPC_COMMANDS.aiKeyDelete, { provider });
}

/** Opens a Telegram link in the user's browser; the desktop program refuses anything else. */
export async function openTelegramLink(url: string): Promise<void> {
  await invokeShell(IPC_COMMANDS.openTelegramLink, { url });
}

/** Opens an outside web address in the user's browser; the desktop program refuses anything else. */
export async function openInBrowser(url: string): Promise<void> {
  await invokeShell(IPC_COMMANDS.openInBrowser, { url });
}

function expectPath(value: unknown, command: string): string {
  if (typeof value === "string") return value;
  throw new Error(`${command} answered something that is not a path`);
}

/** Saves a chart snapshot (PNG bytes) into the snapshot folder; resolves with its path. */
export async function saveSnapshot(png: Uint8Array, fileName: string): Promise<string> {
  return expectPath(await invokeShell(IPC_COMMANDS.saveSnapshot, png, { "x-file-name": fileName }), IPC_COMMANDS.saveSnapshot);
}

export async function openSnapshotFolder(): Promise<void> {
  await invokeShell(IPC_COMMANDS.openSnapshotFolder);
}

export async function openJournalFolder(): Promise<void> {
  await invokeShell(IPC_COMMANDS.openJournalFolder);
}

/**
 * The machine's zone data for each zone over [from, to] (UTC seconds), as the desktop program
 * answers it: per zone the offset at `from` and each change after it, or an error. The caller
 * checks the shape.
 */
export async function zoneTransitions(zones: readonly string[], from: number, to: number): Promise<unknown> {
  return invokeShell(IPC_COMMANDS.zoneTransitions, { zones, from, to });
}
