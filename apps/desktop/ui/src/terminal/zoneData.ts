// Zone offsets from the machine's own zone data. The web engine carries zone data of its own
// that can be years old (several countries have changed their clocks since Debian 12's was
// made), while the machine's is kept current: inside the desktop program every zone the
// interface shows a time in is asked for once, and each conversion uses its table. Until the
// answer comes, in a plain browser, or for a zone the machine lacks, the engine's Intl decides.

import { insideShell, zoneTransitions } from "../shell/shell";

/**
 * The range each zone is asked for, in UTC seconds: 1970-01-01 (no bar or deal is older) up to
 * 2070-01-01. Every zone of the picker is asked for at once, about 1 MB of changes.
 */
export const ZONE_DATA_FROM = 0;
export const ZONE_DATA_TO = 3_155_760_000;

// Offsets a zone file may carry (−25 h to +26 h), and more changes than any zone has had.
const MAX_OFFSET_SEC = 93_600;
const MAX_CHANGES = 5_000;
// The most zones in one call, as the desktop program allows.
const MAX_ZONES_PER_CALL = 1_000;

/** One zone over [from, to]: `offset` at `from`, then `offsets[i]` from `at[i]` on. */
export interface ZoneTable {
  from: number;
  to: number;
  offset: number;
  at: readonly number[];
  offsets: readonly number[];
}

/** Asks the machine for zones' data; resolves with the desktop program's answer, unread. */
export type ZoneDataLoader = (zones: readonly string[], from: number, to: number) => Promise<unknown>;

// zone → its table, or null when the machine has none (Intl decides then).
const tables = new Map<string, ZoneTable | null>();
const asked = new Set<string>();
let queued: string[] = [];
let loader: ZoneDataLoader | null | undefined;
let version = 0;
const listeners = new Set<() => void>();

function currentLoader(): ZoneDataLoader | null {
  if (loader === undefined) loader = insideShell() ? zoneTransitions : null;
  return loader;
}

const isOffset = (v: unknown): v is number => Number.isInteger(v) && Math.abs(v as number) <= MAX_OFFSET_SEC;

/** One entry of the answer as a table, or null for an error or anything malformed. */
function tableOf(entry: Record<string, unknown>, from: number, to: number): ZoneTable | null {
  const changes = entry["transitions"];
  if (entry["error"] !== undefined || !isOffset(entry["offset"]) || !Array.isArray(changes) || changes.length > MAX_CHANGES) return null;
  const at: number[] = [];
  const offsets: number[] = [];
  for (const change of changes as unknown[]) {
    if (typeof change !== "object" || change === null) return null;
    const { at: t, offset } = change as Record<string, unknown>;
    if (!Number.isInteger(t) || !isOffset(offset) || (t as number) <= (at[at.length - 1] ?? from) || (t as number) > to) return null;
    at.push(t as number);
    offsets.push(offset);
  }
  return { from, to, offset: entry["offset"], at, offsets };
}

function settle(zones: readonly string[], answer: unknown, from: number, to: number): void {
  const byZone = new Map<string, ZoneTable | null>();
  if (Array.isArray(answer)) {
    for (const entry of answer as unknown[]) {
      if (typeof entry !== "object" || entry === null) continue;
      const zone = (entry as Record<string, unknown>)["zone"];
      if (typeof zone === "string" && zones.includes(zone)) byZone.set(zone, tableOf(entry as Record<string, unknown>, from, to));
    }
  }
  for (const zone of zones) tables.set(zone, byZone.get(zone) ?? null);
  version += 1;
  for (const listener of [...listeners]) listener();
}

function flush(): void {
  const load = currentLoader();
  const zones = queued;
  queued = [];
  if (load === null) return;
  for (let i = 0; i < zones.length; i += MAX_ZONES_PER_CALL) {
    const part = zones.slice(i, i + MAX_ZONES_PER_CALL);
    load(part, ZONE_DATA_FROM, ZONE_DATA_TO).then(
      (answer) => settle(part, answer, ZONE_DATA_FROM, ZONE_DATA_TO),
      () => settle(part, null, ZONE_DATA_FROM, ZONE_DATA_TO),
    );
  }
}

/** Asks for the zones not asked for yet; the asks of one task go out in one call. */
export function requestZoneData(zones: Iterable<string>): void {
  if (currentLoader() === null) return;
  for (const zone of zones) {
    if (zone === "UTC" || asked.has(zone)) continue;
    asked.add(zone);
    if (queued.length === 0) queueMicrotask(flush);
    queued.push(zone);
  }
}

/**
 * The zone's offset from UTC at an instant from the machine's data, in seconds; undefined when
 * there is none (yet), which asks for it unless `ask` is false.
 */
export function zoneDataOffset(zone: string, sec: number, ask = true): number | undefined {
  const table = tables.get(zone);
  if (table === undefined) {
    if (ask) requestZoneData([zone]);
    return undefined;
  }
  if (table === null || !(sec >= table.from && sec <= table.to)) return undefined;
  // The last change at or before the instant.
  let lo = 0;
  let hi = table.at.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if ((table.at[mid] as number) <= sec) lo = mid + 1;
    else hi = mid;
  }
  return lo === 0 ? table.offset : table.offsets[lo - 1];
}

/** Counts the answers taken in: what is cached from zone offsets is stale once it moves. */
export function zoneDataVersion(): number {
  return version;
}

/** Called after each answer is taken in; returns the unsubscribe. */
export function subscribeZoneData(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Tests: forget every table and use `next` (null: none) to ask. */
export function resetZoneDataForTests(next: ZoneDataLoader | null): void {
  tables.clear();
  asked.clear();
  queued = [];
  loader = next;
  version += 1;
}
