// Keeps the drawing list of the signed-in account the same on every device: pulls the account's
// drawings and merges them by change fingerprints (local changes win), and pushes additions,
// changes and removals in batches after a quiet time, retrying with a back-off. It runs in the
// main window only; chart windows' changes reach it through the shared drawing list.

import type { DrawingSyncChanges } from "../../terminal/cloudFacade";
import { errorText } from "../../terminal/errors";
import { readStorage, removeStorage, writeStorage } from "../../terminal/storage";
import type { Drawing } from "./drawing";
import { drawingFingerprint } from "./fingerprint";
import { normalizeDrawing } from "./normalizeDrawing";

export const DRAWINGS_SYNC_KEY = "varnello:drawings-sync:v1";
export const SYNC_BATCH_SIZE = 150;
export const SYNC_BATCH_CHARS = 600_000;
export const PUSH_DEBOUNCE_MS = 1500;
export const PERIODIC_PULL_MS = 120_000;
export const PERIODIC_PULL_AGE_MS = 119_000;
export const FOCUS_PULL_AGE_MS = 30_000;
export const RETRY_DELAYS_MS = [5000, 15_000, 60_000, 180_000] as const;

/** What the main window's store gives the sync: its list, a way to replace it, its changes. */
export interface DrawingsSource {
  getDrawings(): readonly Drawing[];
  replaceDrawings(list: Drawing[]): void;
  /** Calls back on every change of the list, whatever the cause; returns the unsubscribe. */
  onDrawingsChange(callback: () => void): () => void;
}

/** The signed-in account's drawings on the web service. */
export interface DrawingsBinding {
  account: string;
  list(): Promise<unknown>;
  sync(batch: DrawingSyncChanges): Promise<void>;
}

export interface DrawingsSyncStatus {
  account: string | null;
  syncing: boolean;
  pending: number;
  error: string | null;
  lastSyncedAt: number | null;
}

interface PersistedSync {
  account: string;
  fps: Record<string, string>;
}

function readPersisted(): PersistedSync | null {
  const text = readStorage(DRAWINGS_SYNC_KEY);
  if (text === null) return null;
  try {
    const parsed: unknown = JSON.parse(text);
    if (typeof parsed !== "object" || parsed === null) return null;
    const { account, fps } = parsed as Record<string, unknown>;
    if (typeof account !== "string" || typeof fps !== "object" || fps === null || Array.isArray(fps)) return null;
    const out: Record<string, string> = {};
    for (const [id, fp] of Object.entries(fps)) if (typeof fp === "string") out[id] = fp;
    return { account, fps: out };
  } catch {
    return null;
  }
}

/** The account's drawings as the list answers them: each one that reads as a drawing record. */
export function readCloudDrawings(answer: unknown): Drawing[] {
  if (!Array.isArray(answer)) throw new Error("The drawings in your account could not be read");
  const out: Drawing[] = [];
  const seen = new Set<string>();
  for (const entry of answer) {
    if (typeof entry !== "object" || entry === null) continue;
    const { id, symbol, data } = entry as Record<string, unknown>;
    if (typeof id !== "string" || typeof symbol !== "string" || typeof data !== "object" || data === null || Array.isArray(data)) continue;
    const d = normalizeDrawing({ ...data, id, symbol });
    if (d === null || seen.has(d.id)) continue;
    seen.add(d.id);
    out.push(d);
  }
  return out;
}

/**
 * The pull's merge: a drawing changed here since the last sync stays as it is here; an
 * unchanged one takes the server's version, or goes when the server no longer has it; a
 * server drawing this device never knew is added, one removed here stays removed.
 */
export function mergeWithServer(local: readonly Drawing[], server: readonly Drawing[], synced: ReadonlyMap<string, string>): Drawing[] {
  const serverById = new Map(server.map((d) => [d.id, d]));
  const out: Drawing[] = [];
  const localIds = new Set<string>();
  for (const d of local) {
    localIds.add(d.id);
    if (synced.get(d.id) !== drawingFingerprint(d)) out.push(d);
    else {
      const theirs = serverById.get(d.id);
      if (theirs !== undefined) out.push(theirs);
    }
  }
  for (const d of server) if (!localIds.has(d.id) && !synced.has(d.id)) out.push(d);
  return out;
}

export interface PushChanges {
  upserts: Drawing[];
  deletes: string[];
}

/** What the account lacks: drawings changed since their last sync, and synced ones removed here. */
export function changesToPush(local: readonly Drawing[], synced: ReadonlyMap<string, string>): PushChanges {
  const upserts: Drawing[] = [];
  const ids = new Set<string>();
  for (const d of local) {
    ids.add(d.id);
    if (synced.get(d.id) !== drawingFingerprint(d)) upserts.push(d);
  }
  const deletes: string[] = [];
  for (const id of synced.keys()) if (!ids.has(id)) deletes.push(id);
  return { upserts, deletes };
}

/** The push in batches: deletes first, at most 150 entries and about 600,000 characters each. */
export function pushBatches({ upserts, deletes }: PushChanges): DrawingSyncChanges[] {
  const batches: DrawingSyncChanges[] = [];
  let batch: DrawingSyncChanges = { upserts: [], deletes: [] };
  let chars = 0;
  const size = () => batch.upserts.length + batch.deletes.length;
  const close = () => {
    batches.push(batch);
    batch = { upserts: [], deletes: [] };
    chars = 0;
  };
  for (const id of deletes) {
    batch.deletes.push(id);
    chars += id.length + 4;
    if (size() >= SYNC_BATCH_SIZE) close();
  }
  for (const d of upserts) {
    const cost = JSON.stringify(d).length + 64;
    if (size() > 0 && chars + cost > SYNC_BATCH_CHARS) close();
    batch.upserts.push({ id: d.id, symbol: d.symbol, data: d });
    chars += cost;
    if (size() >= SYNC_BATCH_SIZE) close();
  }
  if (size() > 0) close();
  return batches;
}

/** The age of the last sync as the status button says it. */
export function syncAgeText(ms: number): string {
  if (ms < 60_000) return "just now";
  const minutes = Math.round(ms / 60_000);
  if (minutes < 60) return `${minutes} min ago`;
  return `${Math.round(ms / 3_600_000)} h ago`;
}

export type SyncButtonState = "local" | "error" | "saving" | "synced";

/** The status button's state and its text (its title and label alike). */
export function syncButton(status: DrawingsSyncStatus, now: number): { state: SyncButtonState; text: string } {
  if (status.account === null) {
    return {
      state: "local",
      text: "Drawings are saved on this device only. Sign in to Varnello to keep them in your account and see them everywhere you sign in.",
    };
  }
  if (status.error !== null) {
    return { state: "error", text: `Drawings not saved to your account yet (${status.error}). Varnello keeps retrying; click to retry now.` };
  }
  if (status.syncing || status.pending > 0) return { state: "saving", text: "Saving drawings to your account…" };
  const age = status.lastSyncedAt === null ? "" : ` (synced ${syncAgeText(now - status.lastSyncedAt)})`;
  return { state: "synced", text: `Drawings saved to ${status.account}${age}. Click to sync now.` };
}

const UNBOUND: DrawingsSyncStatus = { account: null, syncing: false, pending: 0, error: null, lastSyncedAt: null };

export class DrawingsSync {
  private source: DrawingsSource | null = null;
  private binding: DrawingsBinding | null = null;
  private synced = new Map<string, string>();
  private timer: ReturnType<typeof setTimeout> | null = null;
  private interval: ReturnType<typeof setInterval> | null = null;
  private retries = 0;
  /** When the last pull succeeded; 0 while none has since the binding began. */
  private lastPull = 0;
  private queue: Promise<void> = Promise.resolve();
  /** Pulls and pushes queued or running. */
  private busy = 0;
  private status: DrawingsSyncStatus = UNBOUND;
  private readonly listeners = new Set<() => void>();
  private readonly undo: (() => void)[] = [];

  /** The first source wins; the window's focus and hiding start pulls and pushes. */
  registerDrawingsSource(source: DrawingsSource, target: Window | null = typeof window === "undefined" ? null : window): void {
    if (this.source !== null) return;
    this.source = source;
    this.undo.push(source.onDrawingsChange(() => this.localChange()));
    if (target === null) return;
    const onFocus = () => this.requestDrawingsPull(FOCUS_PULL_AGE_MS);
    const onHide = () => {
      if (this.binding !== null && this.lastPull > 0 && this.pendingCount() > 0) this.queuePush(this.binding);
    };
    target.addEventListener("focus", onFocus);
    target.addEventListener("pagehide", onHide);
    this.undo.push(() => {
      target.removeEventListener("focus", onFocus);
      target.removeEventListener("pagehide", onHide);
    });
  }

  /** Forgets the source and the binding: for tests and a closing window. */
  dispose(): void {
    this.stopTimers();
    for (const u of this.undo.splice(0)) u();
    this.source = null;
    this.binding = null;
    this.status = UNBOUND;
  }

  /** A source is registered: this is the window where the sync runs. */
  registered(): boolean {
    return this.source !== null;
  }

  drawingsSyncStatus(): DrawingsSyncStatus {
    return this.status;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private setStatus(partial: Partial<DrawingsSyncStatus>): void {
    this.status = { ...this.status, ...partial };
    for (const l of this.listeners) l();
  }

  private stopTimers(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    if (this.interval !== null) clearInterval(this.interval);
    this.timer = null;
    this.interval = null;
  }

  private persist(account: string): void {
    writeStorage(DRAWINGS_SYNC_KEY, JSON.stringify({ account, fps: Object.fromEntries(this.synced) }));
  }

  bindDrawingsAccount(binding: DrawingsBinding | null): void {
    const source = this.source;
    if (source === null) return;
    if ((binding?.account ?? null) === (this.binding?.account ?? null)) return;
    const persisted = readPersisted();
    const signingOut = this.binding !== null && binding === null;
    const switching = binding !== null && persisted !== null && persisted.account !== binding.account;
    if (signingOut || switching) {
      // What the old account holds and was not changed here leaves the device with it.
      const fps = persisted?.fps ?? {};
      const kept = source.getDrawings().filter((d) => fps[d.id] !== drawingFingerprint(d));
      this.synced = new Map();
      removeStorage(DRAWINGS_SYNC_KEY);
      if (kept.length !== source.getDrawings().length) source.replaceDrawings(kept);
    } else {
      this.synced = new Map(Object.entries(persisted?.fps ?? {}));
    }
    this.binding = binding;
    this.retries = 0;
    this.lastPull = 0;
    this.stopTimers();
    this.setStatus({ account: binding?.account ?? null, syncing: false, error: null, pending: 0, lastSyncedAt: null });
    if (binding === null) return;
    this.persist(binding.account);
    this.setStatus({ pending: this.pendingCount() });
    this.queuePull(binding);
    this.interval = setInterval(() => {
      if (typeof document !== "undefined" && document.visibilityState === "hidden") return;
      // While failing, the back-off sets the pace: a periodic pull would undo its spacing.
      if (this.status.error !== null) return;
      this.requestDrawingsPull(PERIODIC_PULL_AGE_MS);
    }, PERIODIC_PULL_MS);
  }

  requestDrawingsPull(maxAgeMs = FOCUS_PULL_AGE_MS): void {
    const binding = this.binding;
    if (binding === null || this.busy > 0 || Date.now() - this.lastPull < maxAgeMs) return;
    this.queuePull(binding);
  }

  private pendingCount(): number {
    if (this.binding === null || this.source === null) return 0;
    const { upserts, deletes } = changesToPush(this.source.getDrawings(), this.synced);
    return upserts.length + deletes.length;
  }

  private enqueue(task: () => Promise<void>): void {
    this.busy++;
    this.queue = this.queue.then(task).finally(() => this.busy--);
  }

  private queuePull(binding: DrawingsBinding): void {
    this.enqueue(() => this.pull(binding));
  }

  private queuePush(binding: DrawingsBinding): void {
    this.enqueue(() => this.pushTask(binding));
  }

  /** The debounce and the retry share one timer: whichever came last decides. */
  private restartTimer(ms: number): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      const binding = this.binding;
      if (binding === null) return;
      // Without a pull since the binding began there is nothing safe to push against: pull
      // (whose push follows), unless one is on its way already.
      if (this.lastPull > 0) this.queuePush(binding);
      else if (this.busy === 0) this.queuePull(binding);
    }, ms);
  }

  private localChange(): void {
    if (this.binding === null) return;
    this.setStatus({ pending: this.pendingCount() });
    this.restartTimer(PUSH_DEBOUNCE_MS);
  }

  private scheduleRetry(): void {
    const delay = RETRY_DELAYS_MS[Math.min(this.retries, RETRY_DELAYS_MS.length - 1)] ?? 180_000;
    this.retries++;
    this.restartTimer(delay);
  }

  private async pull(binding: DrawingsBinding): Promise<void> {
    const source = this.source;
    if (this.binding !== binding || source === null) return;
    this.setStatus({ syncing: true });
    try {
      const answer = await binding.list();
      if (this.binding !== binding) return;
      const server = readCloudDrawings(answer);
      const merged = mergeWithServer(source.getDrawings(), server, this.synced);
      this.synced = new Map(server.map((d) => [d.id, drawingFingerprint(d)]));
      this.persist(binding.account);
      source.replaceDrawings(merged);
      this.lastPull = Date.now();
      this.setStatus({ error: null, lastSyncedAt: this.lastPull });
      await this.push(binding);
    } catch (e) {
      if (this.binding === binding) {
        this.setStatus({ error: errorText(e) });
        this.scheduleRetry();
      }
    } finally {
      if (this.binding === binding) this.setStatus({ syncing: false, pending: this.pendingCount() });
    }
  }

  private async pushTask(binding: DrawingsBinding): Promise<void> {
    if (this.binding !== binding) return;
    try {
      await this.push(binding);
      if (this.binding === binding) this.setStatus({ syncing: false });
    } catch (e) {
      if (this.binding !== binding) return;
      this.setStatus({ error: errorText(e), syncing: false, pending: this.pendingCount() });
      this.scheduleRetry();
    }
  }

  /** Sends what the account lacks; throws the first failure, keeping the batches accepted before it. */
  private async push(binding: DrawingsBinding): Promise<void> {
    const source = this.source;
    if (source === null) return;
    const changes = changesToPush(source.getDrawings(), this.synced);
    const count = changes.upserts.length + changes.deletes.length;
    if (count === 0) {
      this.retries = 0;
      this.setStatus({ pending: 0 });
      return;
    }
    this.setStatus({ syncing: true, pending: count });
    for (const batch of pushBatches(changes)) {
      await binding.sync(batch);
      if (this.binding !== binding) return;
      for (const id of batch.deletes) this.synced.delete(id);
      for (const u of batch.upserts) this.synced.set(u.id, drawingFingerprint(u.data as Drawing));
      this.persist(binding.account);
    }
    this.retries = 0;
    this.setStatus({ error: null, lastSyncedAt: Date.now(), pending: this.pendingCount() });
  }
}

/** The main window's sync. */
export const drawingsSync = new DrawingsSync();
