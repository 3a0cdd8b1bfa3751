// The notes on backtest trades, kept in this browser's database beside the session and, once the
// session is in the cloud, pushed to it and pulled back from it. Pictures live in the screenshot
// store; the old database's own pictures are moved there once per window.

import { readStoredSession } from "../backtest";
import type { CloudFacade } from "../terminal/cloudFacade";
import type { TerminalStore } from "../terminal/storeState";
import { errorText } from "../terminal/errors";
import { notifyJournalChanged } from "./changes";
import { entryNotes, readEntry, serviceItems, type EntryNotes, type JournalEntry } from "./entries";
import { deleteSessionShots, listShots, saveShot, sharedDatabase, storageFailure as failure, type JournalShot, type ShotKind } from "./shotStore";

export const BACKTEST_JOURNAL_TEXTS = {
  noIndexedDb: "This window cannot store the backtest journal",
  openFailed: "Could not open the backtest journal",
  requestFailed: "Backtest journal storage failed",
} as const;

const DB_NAME = "varnello-backtest-journal";
const ENTRIES = "entries";
const IMAGES = "images";

interface EntryRecord {
  key: string;
  session: string;
  positionId: number;
  entry: JournalEntry;
  /** A missing flag counts as dirty. */
  dirty?: boolean;
}

interface LegacyImage {
  id: string;
  session: string;
  positionId: number;
  kind: ShotKind;
  blob: Blob | ArrayBuffer;
  createdAt: string;
}

export interface BacktestJournal {
  entries: Map<number, JournalEntry>;
  images: Map<number, JournalShot[]>;
}

const entryKey = (session: string, positionId: number) => `${session}:${positionId}`;

const database = sharedDatabase(DB_NAME, BACKTEST_JOURNAL_TEXTS, (db) => {
  db.createObjectStore(ENTRIES, { keyPath: "key" }).createIndex("session", "session");
  db.createObjectStore(IMAGES, { keyPath: "id" }).createIndex("session", "session");
});

/** Runs one transaction over the stores; answers what `work` settled on once it has committed. */
async function transact<T>(stores: string[], mode: IDBTransactionMode, work: (tx: IDBTransaction, settle: (value: T) => void) => void): Promise<T> {
  const db = await database();
  return new Promise<T>((resolve, reject) => {
    let result: { value: T } | null = null;
    try {
      const tx = db.transaction(stores, mode);
      tx.oncomplete = () => (result ? resolve(result.value) : reject(new Error(BACKTEST_JOURNAL_TEXTS.requestFailed)));
      tx.onabort = () => reject(failure(tx.error, BACKTEST_JOURNAL_TEXTS.requestFailed));
      work(tx, (value) => (result = { value }));
    } catch (e) {
      reject(failure(e, BACKTEST_JOURNAL_TEXTS.requestFailed));
    }
  });
}

function readAll<T>(store: string, index: string | null, query: IDBValidKey | null): Promise<T[]> {
  return transact<T[]>([store], "readonly", (tx, settle) => {
    const source = index === null ? tx.objectStore(store) : tx.objectStore(store).index(index);
    const read = source.getAll(query);
    read.onsuccess = () => settle(read.result as T[]);
  });
}

/** A stored record read field by field: an older or damaged value cannot reach a view as it is. */
function readRecord(value: unknown): EntryRecord | null {
  if (typeof value !== "object" || value === null) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.key !== "string" || typeof v.session !== "string" || typeof v.positionId !== "number" || !Number.isFinite(v.positionId)) return null;
  const entry = readEntry(v.entry);
  if (entry === null) return null;
  return { key: v.key, session: v.session, positionId: v.positionId, entry: { ...entry, account: 0, positionId: v.positionId }, dirty: v.dirty !== false };
}

// ---- the old database's pictures -----------------------------------------------------------

let legacyMove: Promise<void> | null = null;

async function moveLegacyImages(): Promise<void> {
  const values = await readAll<LegacyImage>(IMAGES, null, null);
  for (const v of values) {
    try {
      const blob = v.blob instanceof Blob ? v.blob : new Blob([v.blob]);
      await saveShot({ scope: "backtest", session: v.session }, v.positionId, v.kind, blob, v.createdAt);
      await transact<null>([IMAGES], "readwrite", (tx, settle) => {
        tx.objectStore(IMAGES).delete(v.id).onsuccess = () => settle(null);
      });
    } catch (e) {
      console.warn("Backtest screenshot not moved:", errorText(e));
    }
  }
}

/** Once per window; a run that failed as a whole may run again next time. */
function legacyMoved(): Promise<void> {
  legacyMove ??= moveLegacyImages().catch((e: unknown) => {
    legacyMove = null;
    console.warn("Backtest screenshots not moved:", errorText(e));
  });
  return legacyMove;
}

// ---- the interface -------------------------------------------------------------------------

/** The session's notes by position, and its pictures by position in list order. */
export async function loadBacktestJournal(session: string): Promise<BacktestJournal> {
  await legacyMoved();
  const [records, shots] = await Promise.all([readAll<unknown>(ENTRIES, "session", session), listShots("backtest", session)]);
  const entries = new Map<number, JournalEntry>();
  for (const value of records) {
    const r = readRecord(value);
    if (r !== null) entries.set(r.positionId, r.entry);
  }
  const images = new Map<number, JournalShot[]>();
  for (const s of shots) {
    const list = images.get(s.positionId);
    if (list) list.push(s);
    else images.set(s.positionId, [s]);
  }
  return { entries, images };
}

/** Keeps the notes as dirty until the cloud has them; the caller starts the synchronisation. */
export async function saveBacktestEntry(session: string, positionId: number, notes: EntryNotes): Promise<JournalEntry> {
  const entry: JournalEntry = { ...entryNotes(notes), account: 0, positionId, updatedAt: new Date().toISOString() };
  const record: EntryRecord = { key: entryKey(session, positionId), session, positionId, entry, dirty: true };
  await transact<null>([ENTRIES], "readwrite", (tx, settle) => {
    tx.objectStore(ENTRIES).put(record).onsuccess = () => settle(null);
  });
  return entry;
}

/** Removes the session's notes, its old pictures and its screenshots. */
export async function deleteBacktestJournal(session: string): Promise<void> {
  await transact<null>([ENTRIES, IMAGES], "readwrite", (tx, settle) => {
    let left = 2;
    for (const name of [ENTRIES, IMAGES]) {
      const store = tx.objectStore(name);
      const keys = store.index("session").getAllKeys(session);
      keys.onsuccess = () => {
        for (const key of keys.result) store.delete(key);
        if (--left === 0) settle(null);
      };
    }
  });
  await deleteSessionShots(session);
}

/** What the synchronisation reads of the window: its cloud client, the sign-in and the kept sessions. */
export interface NotesCloud {
  cloud(): CloudFacade | null;
  signedIn(): boolean;
  /** Whether the session's kept record says it has been saved to the cloud. */
  savedToCloud(session: string): boolean;
}

/** The window's cloud client, sign-in and kept sessions as the synchronisation reads them. */
export function windowNotesCloud(store: Pick<TerminalStore, "getState">): NotesCloud {
  return {
    cloud: () => store.getState().cloud,
    signedIn: () => store.getState().cloudStatus?.connected === true,
    savedToCloud: (id) => readStoredSession(id)?.savedAt != null,
  };
}

/** Times compared as instants; a missing or unreadable one is the earliest. */
function instant(at: string | undefined): number {
  const t = at === undefined ? NaN : Date.parse(at);
  return Number.isFinite(t) ? t : -Infinity;
}

async function push(cloud: CloudFacade, session: string, records: EntryRecord[]): Promise<boolean> {
  for (const r of records) {
    if (r.dirty === false) continue;
    let answer: unknown;
    try {
      answer = await cloud.backtestJournalSave(session, r.positionId, entryNotes(r.entry));
    } catch (e) {
      // The service keeps no journal for this session: nothing more to push now.
      if (errorText(e).includes("(404)")) return false;
      throw e;
    }
    const saved = readEntry(answer);
    const sent = r.entry.updatedAt;
    await transact<null>([ENTRIES], "readwrite", (tx, settle) => {
      const store = tx.objectStore(ENTRIES);
      const read = store.get(r.key);
      read.onsuccess = () => {
        const now = readRecord(read.result);
        // An entry edited while the push was in flight stays dirty and goes next time.
        if (now !== null && now.entry.updatedAt === sent) {
          const entry = saved === null ? now.entry : { ...saved, account: 0, positionId: r.positionId };
          store.put({ ...now, entry, dirty: false }).onsuccess = () => settle(null);
        } else settle(null);
      };
    });
  }
  return true;
}

async function pull(cloud: CloudFacade, session: string): Promise<boolean> {
  const incoming: { positionId: number; entry: JournalEntry }[] = [];
  for (const item of serviceItems(await cloud.backtestJournalList(session))) {
    const entry = readEntry(item);
    if (entry?.positionId === undefined || !Number.isSafeInteger(entry.positionId)) continue;
    incoming.push({ positionId: entry.positionId, entry: { ...entry, account: 0 } });
  }
  if (incoming.length === 0) return false;
  // Merged in one transaction, so a save from this window in between cannot be overwritten.
  return transact<boolean>([ENTRIES], "readwrite", (tx, settle) => {
    const store = tx.objectStore(ENTRIES);
    let left = incoming.length;
    let wrote = false;
    for (const { positionId, entry } of incoming) {
      const key = entryKey(session, positionId);
      const read = store.get(key);
      read.onsuccess = () => {
        const local = read.result === undefined ? null : readRecord(read.result);
        const keep = local !== null && (local.dirty !== false || instant(local.entry.updatedAt) >= instant(entry.updatedAt));
        if (!keep) {
          store.put({ key, session, positionId, entry, dirty: false } satisfies EntryRecord);
          wrote = true;
        }
        if (--left === 0) settle(wrote);
      };
    }
  });
}

const chains = new Map<string, Promise<boolean>>();

async function syncOnce(deps: NotesCloud, session: string): Promise<boolean> {
  const cloud = deps.cloud();
  if (cloud === null || !deps.signedIn() || !deps.savedToCloud(session)) return false;
  const records = (await readAll<unknown>(ENTRIES, "session", session)).map(readRecord).filter((r): r is EntryRecord => r !== null);
  if (!(await push(cloud, session, records))) return false;
  const changed = await pull(cloud, session);
  if (changed) notifyJournalChanged();
  return changed;
}

/**
 * Pushes the session's dirty notes and pulls the cloud's newer ones; true when something changed
 * here. Calls for one session run one after another; a failure is logged and answers false.
 */
export function syncBacktestNotes(deps: NotesCloud, session: string): Promise<boolean> {
  const previous = chains.get(session) ?? Promise.resolve(false);
  const run = previous
    .catch(() => false)
    .then(() => syncOnce(deps, session))
    .catch((e: unknown) => {
      console.warn("Backtest notes not synced:", errorText(e));
      return false;
    });
  chains.set(session, run);
  void run.then(() => {
    if (chains.get(session) === run) chains.delete(session);
  });
  return run;
}

/** The journal as the backtest sessions store calls it. */
export function sessionJournal(deps: NotesCloud): { syncBacktestNotes(session: string): Promise<boolean>; deleteBacktestJournal(session: string): Promise<void> } {
  return { syncBacktestNotes: (session) => syncBacktestNotes(deps, session), deleteBacktestJournal };
}
