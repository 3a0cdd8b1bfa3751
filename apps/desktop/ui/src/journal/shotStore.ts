// The journal's screenshot store, one interface over two homes: inside the desktop program
// the pictures are files that its commands keep; in a plain browser they live in IndexedDB.
// Every saved or deleted picture is announced on the journal's change channel.

import { insideShell } from "../shell/shell";
import { notifyJournalChanged } from "./changes";
import { journalShotDelete, journalShotList, journalShotRead, journalShotSave, type Shot } from "./shots";

export type ShotKind = Shot["kind"];
export type ShotMime = Shot["mime"];
export type ShotScope = "live" | "backtest";

/** Whose trade a picture belongs to: a live account's or a backtest session's. */
export type ShotOwner = { scope: "live"; account: number } | { scope: "backtest"; session: string };

/** One journal screenshot as every caller sees it. */
export interface JournalShot {
  id: string;
  /** The login for live pictures, 0 for backtest ones. */
  account: number;
  positionId: number;
  kind: ShotKind;
  mime: ShotMime;
  size: number;
  /** ISO-8601 in UTC. */
  createdAt: string;
}

export const MAX_SHOT_BYTES = 8 * 1024 * 1024;
export const MAX_SHOTS_PER_TRADE = 12;

export const SHOT_TEXTS = {
  tooLarge: "The screenshot is too large",
  notImage: "Not a PNG, JPEG or WebP image",
  tooMany: `${MAX_SHOTS_PER_TRADE} screenshots is the most per trade`,
  noIndexedDb: "This window cannot keep journal screenshots",
  openFailed: "Could not open the screenshot store",
  requestFailed: "Screenshot storage failed",
  missing: "This screenshot is no longer on this computer",
} as const;

export function ownerText(owner: ShotOwner): string {
  return owner.scope === "live" ? String(owner.account) : owner.session;
}

/** The picture's type from its first bytes: what a file claims to be is not trusted. */
export function sniffImage(head: Uint8Array): ShotMime | null {
  const at = (offset: number, magic: readonly number[]) => magic.every((b, i) => head[offset + i] === b);
  if (at(0, [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])) return "image/png";
  if (at(0, [0xff, 0xd8, 0xff])) return "image/jpeg";
  // "RIFF", four bytes of length, "WEBP", and at least the first byte of a chunk.
  if (head.length >= 13 && at(0, [0x52, 0x49, 0x46, 0x46]) && at(8, [0x57, 0x45, 0x42, 0x50])) return "image/webp";
  return null;
}

/** The type a desktop id names by its ending. */
function mimeOfDesktopId(id: string): ShotMime {
  if (id.endsWith(".png")) return "image/png";
  if (id.endsWith(".jpg")) return "image/jpeg";
  return "image/webp";
}

const byCreatedThenId = (a: JournalShot, b: JournalShot) =>
  a.createdAt < b.createdAt ? -1 : a.createdAt > b.createdAt ? 1 : a.id < b.id ? -1 : a.id > b.id ? 1 : 0;

function fromNative(s: Shot): JournalShot {
  return { id: s.id, account: s.account, positionId: s.positionId, kind: s.kind, mime: s.mime, size: s.size, createdAt: new Date(s.createdMs).toISOString() };
}

// ---- the browser's store -------------------------------------------------------------------

const DB_NAME = "varnello-journal-shots";
const STORE = "shots";

interface StoredShot extends JournalShot {
  owner: string;
  scope: ShotScope;
  /**
   * The picture's bytes. WebKit refuses a Blob in IndexedDB in some sessions ("Error preparing
   * Blob/File data to be stored in object store"), so they are kept as an ArrayBuffer; a Blob
   * kept by an older build still reads.
   */
  blob: ArrayBuffer | Blob;
}

/** A browser storage error with its own message, or the fallback text when it has none. */
export function storageFailure(e: unknown, fallback: string): Error {
  if (e instanceof Error || (typeof DOMException !== "undefined" && e instanceof DOMException)) {
    const message = (e as { message?: unknown }).message;
    if (typeof message === "string" && message !== "") return new Error(message);
  }
  return new Error(fallback);
}

/**
 * The window's one connection to a version-1 database, opened at the first call; a failed open
 * is forgotten so the next call tries again.
 */
export function sharedDatabase(name: string, texts: { noIndexedDb: string; openFailed: string }, upgrade: (db: IDBDatabase) => void): () => Promise<IDBDatabase> {
  let opening: Promise<IDBDatabase> | null = null;
  return () => {
    if (typeof indexedDB === "undefined") return Promise.reject(new Error(texts.noIndexedDb));
    opening ??= new Promise<IDBDatabase>((resolve, reject) => {
      const request = indexedDB.open(name, 1);
      request.onupgradeneeded = () => upgrade(request.result);
      request.onsuccess = () => {
        const db = request.result;
        // Another window's newer version must not be blocked by this one.
        db.onversionchange = () => {
          db.close();
          opening = null;
        };
        resolve(db);
      };
      request.onerror = () => reject(storageFailure(request.error, texts.openFailed));
      request.onblocked = () => reject(new Error(texts.openFailed));
    }).catch((e: unknown) => {
      opening = null;
      throw e;
    });
    return opening;
  };
}

const database = sharedDatabase(DB_NAME, SHOT_TEXTS, (db) => {
  const store = db.createObjectStore(STORE, { keyPath: "id" });
  store.createIndex("owner", "owner");
  store.createIndex("scope", "scope");
});

/** Runs one transaction; answers what `work` settles on once the transaction has committed. */
async function transact<T>(mode: IDBTransactionMode, work: (store: IDBObjectStore, settle: (value: T) => void, fail: (e: Error) => void) => void): Promise<T> {
  const db = await database();
  return new Promise<T>((resolve, reject) => {
    let tx: IDBTransaction;
    try {
      tx = db.transaction(STORE, mode);
    } catch (e) {
      reject(storageFailure(e, SHOT_TEXTS.requestFailed));
      return;
    }
    let result: { value: T } | null = null;
    let refused: Error | null = null;
    tx.oncomplete = () => (refused ? reject(refused) : result ? resolve(result.value) : reject(new Error(SHOT_TEXTS.requestFailed)));
    tx.onabort = () => reject(refused ?? storageFailure(tx.error, SHOT_TEXTS.requestFailed));
    try {
      work(
        tx.objectStore(STORE),
        (value) => (result = { value }),
        (e) => {
          refused = e;
          tx.abort();
        },
      );
    } catch (e) {
      refused = storageFailure(e, SHOT_TEXTS.requestFailed);
      tx.abort();
    }
  });
}

function stripped(v: StoredShot): JournalShot {
  return { id: v.id, account: v.account, positionId: v.positionId, kind: v.kind, mime: v.mime, size: v.size, createdAt: v.createdAt };
}

async function browserSave(owner: ShotOwner, positionId: number, kind: ShotKind, image: Blob, createdAt: string | undefined): Promise<JournalShot> {
  // Read before the transaction: awaiting inside it would let it commit early.
  const bytes = await image.arrayBuffer();
  const mime = sniffImage(new Uint8Array(bytes, 0, Math.min(16, bytes.byteLength)));
  if (mime === null) throw new Error(SHOT_TEXTS.notImage);
  const text = ownerText(owner);
  const at = createdAt ?? new Date().toISOString();
  const value: StoredShot = {
    id: `${owner.scope}/${text}/${positionId}/${kind}-${Date.parse(at)}-${crypto.randomUUID().slice(0, 8)}`,
    account: owner.scope === "live" ? owner.account : 0,
    positionId,
    kind,
    mime,
    size: bytes.byteLength,
    createdAt: at,
    owner: `${owner.scope}:${text}`,
    scope: owner.scope,
    blob: bytes,
  };
  // Counting, replacing and writing in one transaction: two windows saving for one trade at
  // once cannot both pass the limit, and a refused save leaves the earlier picture in place.
  return transact<JournalShot>("readwrite", (store, settle, fail) => {
    const read = store.index("owner").getAll(value.owner);
    read.onsuccess = () => {
      const trade = (read.result as StoredShot[]).filter((s) => s.positionId === positionId);
      const replaced = kind === "manual" ? [] : trade.filter((s) => s.kind === kind);
      if (trade.length - replaced.length >= MAX_SHOTS_PER_TRADE) {
        fail(new Error(SHOT_TEXTS.tooMany));
        return;
      }
      for (const s of replaced) store.delete(s.id);
      store.put(value);
      settle(stripped(value));
    };
  });
}

async function browserList(scope: ShotScope, owner: string | undefined): Promise<JournalShot[]> {
  const values = await transact<StoredShot[]>("readonly", (store, settle) => {
    const read = owner === undefined ? store.index("scope").getAll(scope) : store.index("owner").getAll(`${scope}:${owner}`);
    read.onsuccess = () => settle(read.result as StoredShot[]);
  });
  return values.map(stripped).sort(byCreatedThenId);
}

// ---- the interface -------------------------------------------------------------------------

/** The scope's screenshots, of one owner or of all, by creation time and then id. */
export async function listShots(scope: ShotScope, owner?: string): Promise<JournalShot[]> {
  if (insideShell()) return (await journalShotList(scope, owner)).map(fromNative);
  return browserList(scope, owner);
}

/** Keeps a trade's picture; an entry or exit picture replaces the trade's earlier one. */
export async function saveShot(owner: ShotOwner, positionId: number, kind: ShotKind, image: Blob, createdAt?: string): Promise<JournalShot> {
  if (image.size === 0 || image.size > MAX_SHOT_BYTES) throw new Error(SHOT_TEXTS.tooLarge);
  let shot: JournalShot;
  if (insideShell()) {
    const createdMs = createdAt === undefined ? undefined : Date.parse(createdAt);
    const bytes = new Uint8Array(await image.arrayBuffer());
    shot = fromNative(
      await journalShotSave(bytes, { scope: owner.scope, owner: ownerText(owner), positionId, kind, ...(createdMs === undefined ? {} : { createdMs }) }),
    );
  } else {
    shot = await browserSave(owner, positionId, kind, image, createdAt);
  }
  notifyJournalChanged();
  return shot;
}

/** The picture, typed. */
export async function readShot(id: string): Promise<Blob> {
  if (insideShell()) return new Blob([(await journalShotRead(id)) as Uint8Array<ArrayBuffer>], { type: mimeOfDesktopId(id) });
  const value = await transact<StoredShot | undefined>("readonly", (store, settle) => {
    const read = store.get(id);
    read.onsuccess = () => settle(read.result as StoredShot | undefined);
  });
  if (value === undefined) throw new Error(SHOT_TEXTS.missing);
  return value.blob instanceof Blob ? value.blob : new Blob([value.blob], { type: value.mime });
}

export async function deleteShot(id: string): Promise<void> {
  if (insideShell()) await journalShotDelete(id);
  else
    await transact<null>("readwrite", (store, settle) => {
      store.delete(id).onsuccess = () => settle(null);
    });
  notifyJournalChanged();
}

/** Deletes every picture of a backtest session. */
export async function deleteSessionShots(session: string): Promise<void> {
  for (const shot of await listShots("backtest", session)) await deleteShot(shot.id);
}
