// Journal screenshots on disk, through the desktop program's commands: each answer is read
// strictly before it reaches the journal.

import { invokeShell } from "../shell/shell";
import { IPC_COMMANDS } from "../shell/sharedConstants";
import { MessageReadError, fieldsOf } from "../terminal/protocol";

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
export function readNativeShot(value: unknown): Shot {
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
  /** Left out, the desktop program stamps the picture with the current time. */
  createdMs?: number;
}

/** Stores a trade's screenshot; an entry or exit picture replaces the trade's earlier one. */
export async function journalShotSave(image: Uint8Array, at: ShotPlacement): Promise<Shot> {
  return readNativeShot(
    await invokeShell(IPC_COMMANDS.journalShotSave, image, {
      "x-scope": at.scope,
      "x-owner": at.owner,
      "x-position": String(at.positionId),
      "x-kind": at.kind,
      ...(at.createdMs === undefined ? {} : { "x-created": String(at.createdMs) }),
    }),
  );
}

export async function journalShotList(scope: ShotPlacement["scope"], owner?: string): Promise<Shot[]> {
  const list = await invokeShell(IPC_COMMANDS.journalShotList, owner === undefined ? { scope } : { scope, owner });
  if (!Array.isArray(list)) throw new Error(`${IPC_COMMANDS.journalShotList} answered something that is not a list`);
  return list.map(readNativeShot);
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
