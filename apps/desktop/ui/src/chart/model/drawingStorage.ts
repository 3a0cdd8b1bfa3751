// The drawing list in the window's local storage, which every window of the program shares.
// Writes are delayed so a drag does not write on every move; a window that has a write
// pending when another window changes the list merges the two by id before it writes.

import { readStorage, writeStorage } from "../../terminal/storage";
import type { Drawing } from "./drawing";
import { normalizeDrawingList } from "./normalizeDrawing";

export const DRAWINGS_KEY = "varnello:drawings:v2";
export const LEGACY_DRAWINGS_KEY = "varnello:drawings:v1";
export const DRAWINGS_WRITE_DELAY_MS = 400;

function parseList(text: string | null): unknown[] | null {
  if (text === null) return null;
  try {
    const parsed: unknown = JSON.parse(text);
    return Array.isArray(parsed) ? parsed : null;
  } catch {
    return null;
  }
}

/** The stored list as this window last read it; nothing readable gives an empty list. */
export function readStoredDrawings(): Drawing[] {
  return normalizeDrawingList(parseList(readStorage(DRAWINGS_KEY)) ?? []);
}

/**
 * The list when the store is created. A first-version list is read only while the second
 * version does not exist, and is carried over to it at once; it is never written or removed.
 */
export function loadDrawings(): Drawing[] {
  const current = readStorage(DRAWINGS_KEY);
  if (current !== null) return normalizeDrawingList(parseList(current) ?? []);
  const legacy = readStorage(LEGACY_DRAWINGS_KEY);
  if (legacy === null) return [];
  const list = normalizeDrawingList(parseList(legacy) ?? [], true);
  writeStorage(DRAWINGS_KEY, JSON.stringify(list));
  return list;
}

function byId(list: readonly Drawing[]): Map<string, Drawing> {
  return new Map(list.map((d) => [d.id, d]));
}

function same(a: Drawing | undefined, b: Drawing | undefined): boolean {
  return a === b || (a !== undefined && b !== undefined && JSON.stringify(a) === JSON.stringify(b));
}

/**
 * Three-way merge by id of this window's list (`ours`) and the stored one (`theirs`), both
 * descended from `base`: what this window changed, added or removed wins for those drawings,
 * and every other drawing is taken as the other window left it.
 */
export function mergeDrawingLists(base: readonly Drawing[], ours: readonly Drawing[], theirs: readonly Drawing[]): Drawing[] {
  const baseById = byId(base);
  const oursById = byId(ours);
  const theirsById = byId(theirs);
  const out: Drawing[] = [];
  for (const d of ours) {
    const was = baseById.get(d.id);
    const other = theirsById.get(d.id);
    if (was === undefined || !same(was, d)) out.push(d); // added or changed here
    else if (other !== undefined) out.push(other); // untouched here: theirs, removed if they removed it
  }
  for (const d of theirs) {
    // New over there; one this window removed stays removed.
    if (!oursById.has(d.id) && !baseById.has(d.id)) out.push(d);
  }
  return out;
}

/**
 * The write-behind of the drawing list. `schedule` keeps only the newest list and writes it
 * 400 ms after the first change; `flush` writes at once (page hidden or unloaded).
 */
export class DrawingsWriter {
  private latest: readonly Drawing[] | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  /** The list as it is in storage, as far as this window knows. */
  private base: readonly Drawing[];
  /** Another window changed the stored list while this one had a write pending. */
  private skippedOutsideChange = false;

  /**
   * @param onMerged gets the merged list when a flush had to merge another window's change,
   *   so that this window shows what it wrote; it is already written, so it needs no new write.
   */
  constructor(
    initial: readonly Drawing[],
    private readonly onMerged: (list: Drawing[]) => void,
    private readonly delayMs = DRAWINGS_WRITE_DELAY_MS,
  ) {
    this.base = initial;
  }

  get pending(): boolean {
    return this.latest !== null;
  }

  schedule(list: readonly Drawing[]): void {
    this.latest = list;
    this.timer ??= setTimeout(() => this.flush(), this.delayMs);
  }

  flush(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    const ours = this.latest;
    if (ours === null) return;
    this.latest = null;
    let list: readonly Drawing[] = ours;
    if (this.skippedOutsideChange) {
      this.skippedOutsideChange = false;
      const merged = mergeDrawingLists(this.base, ours, readStoredDrawings());
      list = merged;
      this.onMerged(merged);
    }
    this.base = list;
    writeStorage(DRAWINGS_KEY, JSON.stringify(list));
  }

  /**
   * Another window changed the stored list. Without a pending write the stored list is
   * returned for this window to show; with one, null, and the flush merges instead.
   */
  outsideChange(): Drawing[] | null {
    if (this.pending) {
      this.skippedOutsideChange = true;
      return null;
    }
    const list = readStoredDrawings();
    this.base = list;
    return list;
  }
}

/**
 * Wires the writer to the page: another window's storage events, and a flush when the page
 * is hidden or unloaded. Returns the function that undoes it.
 */
export function followDrawingStorage(writer: DrawingsWriter, apply: (list: Drawing[]) => void, target: Window = window): () => void {
  const onStorage = (e: StorageEvent) => {
    if (e.key !== DRAWINGS_KEY) return;
    const list = writer.outsideChange();
    if (list !== null) apply(list);
  };
  const onHide = () => {
    if (target.document.visibilityState === "hidden") writer.flush();
  };
  const onUnload = () => writer.flush();
  target.addEventListener("storage", onStorage);
  target.document.addEventListener("visibilitychange", onHide);
  target.addEventListener("pagehide", onUnload);
  target.addEventListener("beforeunload", onUnload);
  return () => {
    target.removeEventListener("storage", onStorage);
    target.document.removeEventListener("visibilitychange", onHide);
    target.removeEventListener("pagehide", onUnload);
    target.removeEventListener("beforeunload", onUnload);
  };
}
