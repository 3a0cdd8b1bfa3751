// The first stop-loss seen for each position, so that a position's 1R stays fixed
// when its stop is moved later. Shared by the windows through page storage.

import type { PositionItem } from "./protocol";
import { readStorage, writeStorage } from "./storage";

export const INITIAL_STOPS_KEY = "varnello:initial-stops:v1";
export const INITIAL_STOPS_LIMIT = 300;

export interface InitialStop {
  sl: number;
  at: number;
}

function stopKey(login: number | null, ticket: number): string {
  return `${login ?? 0}:${ticket}`;
}

function parseStops(text: string | null): Map<string, InitialStop> {
  const map = new Map<string, InitialStop>();
  if (text === null) return map;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return map;
  }
  if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return map;
  for (const [key, value] of Object.entries(parsed as Record<string, unknown>)) {
    if (typeof value !== "object" || value === null) continue;
    const { sl, at } = value as { sl?: unknown; at?: unknown };
    if (typeof sl === "number" && sl > 0 && typeof at === "number" && Number.isFinite(at)) map.set(key, { sl, at });
  }
  return map;
}

export class InitialStopMemory {
  private stops: Map<string, InitialStop>;

  constructor(private readonly storageKey: string = INITIAL_STOPS_KEY) {
    this.stops = parseStops(readStorage(storageKey));
  }

  /** Remembers the stop of every position not seen before; returns whether anything was added. */
  observe(login: number | null, positions: readonly PositionItem[], nowMs: number = Date.now()): boolean {
    let added = false;
    for (const p of positions) {
      if (!(p.sl > 0)) continue;
      const key = stopKey(login, p.ticket);
      if (this.stops.has(key)) continue;
      this.stops.set(key, { sl: p.sl, at: nowMs });
      added = true;
    }
    if (!added) return false;
    if (this.stops.size > INITIAL_STOPS_LIMIT) {
      const newestFirst = [...this.stops.entries()].sort((a, b) => b[1].at - a[1].at);
      this.stops = new Map(newestFirst.slice(0, INITIAL_STOPS_LIMIT));
    }
    writeStorage(this.storageKey, JSON.stringify(Object.fromEntries(this.stops)));
    return true;
  }

  get(login: number | null, ticket: number): InitialStop | undefined {
    return this.stops.get(stopKey(login, ticket));
  }

  get size(): number {
    return this.stops.size;
  }

  /** Another window stored a newer map. */
  reload(): void {
    this.stops = parseStops(readStorage(this.storageKey));
  }

  /** Follows changes made by other windows; returns the operation that stops it. */
  followOtherWindows(
    target: Pick<Window, "addEventListener" | "removeEventListener"> | undefined = typeof window === "undefined"
      ? undefined
      : window,
  ): () => void {
    if (!target) return () => undefined;
    const onStorage = (e: StorageEvent) => {
      if (e.key === this.storageKey || e.key === null) this.reload();
    };
    target.addEventListener("storage", onStorage);
    return () => target.removeEventListener("storage", onStorage);
  }
}
