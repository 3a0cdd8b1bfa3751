// The one module that knows the desktop shell's page interface. Everything else
// asks here whether the shell is present and goes through the functions below.

import { MessageReadError, fieldsOf, readBridgePayload, type FrontendToBridgeCommand } from "../terminal/protocol";
import {
  ListenerSet,
  type BridgeTransport,
  type ConnectionState,
  type ConnectionStateListener,
  type MessageListener,
} from "../terminal/transport";
import { IPC_COMMANDS, SHELL_EVENTS } from "./sharedConstants";
import {
  readConnectOutcome,
  readMt5Diagnosis,
  readMt5Installations,
  readSavedPath,
  type ConnectOutcome,
  type Mt5Diagnosis,
  type Mt5Installation,
} from "../setup/records";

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

export const BRIDGE_EVENT = SHELL_EVENTS.bridge;
export const SEND_BRIDGE_COMMAND = IPC_COMMANDS.sendBridgeCommand;
export const SHELL_TRANSPORT_KIND = "desktop";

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
function asError(reason: unknown): Error {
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

/** Sets the window title: the shell's title inside it, the document's outside. */
export async function setWindowTitle(text: string): Promise<void> {
  const shell = shellInterface();
  if (shell) {
    await shell.setTitle(text);
    return;
  }
  if (typeof document !== "undefined") document.title = text;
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

/** The transport over the shell: "mt5:event" in, `send_bridge_command` out. */
export class ShellTransport implements BridgeTransport {
  readonly kind = SHELL_TRANSPORT_KIND;
  private state: ConnectionState = "disconnected";
  private readonly messages = new ListenerSet<Parameters<MessageListener>[0]>();
  private readonly states = new ListenerSet<ConnectionState>();
  private unlisten: (() => void) | null = null;
  // A connect still waiting for the shell's listen counts as listening, so that a
  // second connect in that window registers nothing.
  private listening: Promise<void> | null = null;

  constructor(private readonly shell: ShellPageInterface) {}

  private setState(next: ConnectionState): void {
    this.state = next;
    this.states.emit(next);
  }

  private handlePayload = (payload: unknown): void => {
    const result = readBridgePayload(payload);
    if (result.ok) {
      this.messages.emit(result.message);
    } else if (!result.ignored) {
      console.warn(`Dropped a bridge message: ${result.error}`);
    }
  };

  connect(): Promise<void> {
    if (this.listening) return this.listening;
    this.setState("connecting");
    this.listening = this.shell.listen(BRIDGE_EVENT, this.handlePayload).then(
      (unlisten) => {
        // A disconnect that came while listen was pending wins.
        if (this.listening === null) {
          unlisten();
          return;
        }
        this.unlisten = unlisten;
        this.setState("connected");
      },
      (e: unknown) => {
        this.listening = null;
        this.setState("disconnected");
        throw asError(e);
      },
    );
    return this.listening;
  }

  disconnect(): Promise<void> {
    const unlisten = this.unlisten;
    this.unlisten = null;
    this.listening = null;
    if (unlisten) unlisten();
    this.setState("disconnected");
    return Promise.resolve();
  }

  async send(command: FrontendToBridgeCommand): Promise<void> {
    try {
      await this.shell.invoke(SEND_BRIDGE_COMMAND, { command });
    } catch (e) {
      throw asError(e);
    }
  }

  subscribe(listener: MessageListener): () => void {
    return this.messages.add(listener);
  }

  onConnectionState(listener: ConnectionStateListener): () => void {
    const remove = this.states.add(listener);
    listener(this.state);
    return remove;
  }
}

/** Resets the start-up decision; only tests load the page more than once. */
export function forgetShellDecisionForTests(): void {
  decided = undefined;
}

// Desktop services: AI provider keys in the keyring, openers, snapshots and journal screenshots.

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

/** One journal screenshot on disk, as the desktop program describes it. */
export interface Shot {
  id: string;
  account: number;
  positionId: number;
  kind: "entry" | "exit" | "manual";
  mime: "image/png" | "image/jpeg" | "image/webp";
  size: number;
  createdMs: number;
}

const SHOT_KINDS: readonly Shot["kind"][] = ["entry", "exit", "manual"];
const SHOT_MIMES: readonly Shot["mime"][] = ["image/png", "image/jpeg", "image/webp"];

/** Reads one `Shot`, or throws: a malformed answer must not reach the journal's state. */
export function readShot(value: unknown): Shot {
  const f = fieldsOf(value, "Shot");
  const id = f.str("id");
  if (id === "") throw new MessageReadError("Shot: empty field `id`");
  return {
    id,
    account: f.int("account"),
    positionId: f.int("positionId"),
    kind: f.oneOf("kind", SHOT_KINDS),
    mime: f.oneOf("mime", SHOT_MIMES),
    size: f.int("size"),
    createdMs: f.int("createdMs"),
  };
}

export interface ShotPlacement {
  scope: "live" | "backtest";
  /** The account number (live) or the backtest session id. */
  owner: string;
  positionId: number;
  kind: Shot["kind"];
  createdMs: number;
}

/** Stores a trade's screenshot; an entry or exit picture replaces the trade's earlier one. */
export async function journalShotSave(image: Uint8Array, at: ShotPlacement): Promise<Shot> {
  return readShot(
    await invokeShell(IPC_COMMANDS.journalShotSave, image, {
      "x-scope": at.scope,
      "x-owner": at.owner,
      "x-position": String(at.positionId),
      "x-kind": at.kind,
      "x-created": String(at.createdMs),
    }),
  );
}

export async function journalShotList(scope: ShotPlacement["scope"], owner?: string): Promise<Shot[]> {
  const list = await invokeShell(IPC_COMMANDS.journalShotList, owner === undefined ? { scope } : { scope, owner });
  if (!Array.isArray(list)) throw new Error(`${IPC_COMMANDS.journalShotList} answered something that is not a list`);
  return list.map(readShot);
}

/** The screenshot's bytes. */
export async function journalShotRead(id: string): Promise<Uint8Array> {
  const bytes = await invokeShell(IPC_COMMANDS.journalShotRead, { id });
  if (bytes instanceof Uint8Array) return bytes;
  if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes);
  throw new Error(`${IPC_COMMANDS.journalShotRead} answered something that is not image bytes`);
}

export async function journalShotDelete(id: string): Promise<void> {
  await invokeShell(IPC_COMMANDS.journalShotDelete, { id });
}

// MetaTrader 5 set-up: the desktop program finds the terminals, installs BridgeEA and reads
// the terminals' journals.

/** The MetaTrader 5 installations the desktop program finds on this computer. */
export async function mt5Installations(): Promise<Mt5Installation[]> {
  return readMt5Installations(await invokeShell(IPC_COMMANDS.mt5Installations));
}

/** Installs BridgeEA into the installation and, where the program reaches it, (re)starts the terminal. */
export async function mt5Connect(id: string, restart: boolean): Promise<ConnectOutcome> {
  return readConnectOutcome(await invokeShell(IPC_COMMANDS.mt5Connect, { id, restart }));
}

/** What the installation's journals say keeps BridgeEA from connecting. */
export async function mt5Diagnose(id: string): Promise<Mt5Diagnosis> {
  return readMt5Diagnosis(await invokeShell(IPC_COMMANDS.mt5Diagnose, { id }));
}

/** Saves the carried BridgeEA.ex5 for a set-up by hand; resolves with its path. */
export async function saveBridgeEa(): Promise<string> {
  return readSavedPath(await invokeShell(IPC_COMMANDS.saveBridgeEa));
}
