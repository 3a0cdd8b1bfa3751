import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DrawingSyncChanges } from "../../terminal/cloudFacade";
import type { Drawing } from "./drawing";
import {
  DRAWINGS_SYNC_KEY,
  DrawingsSync,
  pushBatches,
  syncButton,
  type DrawingsBinding,
  type DrawingsSource,
} from "./drawingsSync";
import { drawingFingerprint } from "./fingerprint";
import { testDrawing } from "./testing";

/** The account on the web service, in memory, with the batches it was sent. */
class FakeAccount {
  readonly drawings = new Map<string, { id: string; symbol: string; data: unknown }>();
  readonly batches: DrawingSyncChanges[] = [];
  lists = 0;
  failing: string | null = null;
  binding(account = "trader@example.com"): DrawingsBinding {
    return {
      account,
      list: () => {
        this.lists++;
        if (this.failing !== null) return Promise.reject(new Error(this.failing));
        return Promise.resolve(JSON.parse(JSON.stringify([...this.drawings.values()])) as unknown);
      },
      sync: (batch) => {
        if (this.failing !== null) return Promise.reject(new Error(this.failing));
        this.batches.push(batch);
        for (const id of batch.deletes) this.drawings.delete(id);
        for (const u of batch.upserts) this.drawings.set(u.id, JSON.parse(JSON.stringify(u)) as { id: string; symbol: string; data: unknown });
        return Promise.resolve();
      },
    };
  }
  put(d: Drawing): void {
    this.drawings.set(d.id, { id: d.id, symbol: d.symbol, data: JSON.parse(JSON.stringify(d)) });
  }
}

/** The main window's drawing list as the sync sees it. */
class FakeSource implements DrawingsSource {
  private readonly listeners = new Set<() => void>();
  constructor(public list: Drawing[] = []) {}
  getDrawings = () => this.list;
  replaceDrawings = (list: Drawing[]) => this.set(list);
  onDrawingsChange = (cb: () => void) => {
    this.listeners.add(cb);
    return () => this.listeners.delete(cb);
  };
  set(list: Drawing[]): void {
    this.list = list;
    for (const l of this.listeners) l();
  }
  ids(): string[] {
    return this.list.map((d) => d.id);
  }
}

const line = (id: string, price = 2000, extra: Partial<Drawing> = {}) => testDrawing(id, { p1: { time: 0, price }, ...extra });
const many = (n: number, prefix: string) => Array.from({ length: n }, (_, i) => line(`${prefix}${i}`, 2000 + i));

let account: FakeAccount;
let source: FakeSource;
let sync: DrawingsSync;

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  account = new FakeAccount();
  source = new FakeSource();
  sync = new DrawingsSync();
  sync.registerDrawingsSource(source, null);
});
afterEach(() => {
  sync.dispose();
  vi.useRealTimers();
});

describe("drawings sync batches", () => {
  it("sends 400 new drawings and 20 removals as 20 deletes with 130 upserts, then 150 and 120 upserts", async () => {
    const removed = many(20, "old");
    for (const d of removed) account.put(d);
    source.list = removed;
    sync.bindDrawingsAccount(account.binding());
    await vi.advanceTimersByTimeAsync(0);
    expect(account.batches).toEqual([]);
    source.set(many(400, "new"));
    await vi.advanceTimersByTimeAsync(1500);
    expect(account.batches.map((b) => [b.deletes.length, b.upserts.length])).toEqual([
      [20, 130],
      [0, 150],
      [0, 120],
    ]);
    expect(account.drawings.size).toBe(400);
    expect(sync.drawingsSyncStatus()).toMatchObject({ pending: 0, syncing: false, error: null });
  });

  it("closes a batch before it passes the character budget, ahead of the entry limit", () => {
    const big = Array.from({ length: 10 }, (_, i) => line(`big${i}`, 2000, { style: { ...line("x").style, label: "x".repeat(150_000) } }));
    const batches = pushBatches({ upserts: big, deletes: [] });
    expect(batches.map((b) => b.upserts.length)).toEqual([3, 3, 3, 1]);
    expect(batches[0]?.upserts[0]).toEqual({ id: "big0", symbol: "XAUUSD", data: big[0] });
  });
});

describe("drawings sync merge", () => {
  async function syncedWith(list: Drawing[]): Promise<void> {
    for (const d of list) account.put(d);
    source.list = list;
    sync.bindDrawingsAccount(account.binding());
    await vi.advanceTimersByTimeAsync(0);
  }

  it("keeps a move made here over a recolour made elsewhere, and pushes it", async () => {
    await syncedWith([line("a")]);
    account.put(line("a", 2000, { style: { ...line("a").style, color: "#ff0000" } }));
    source.set([line("a", 2100)]);
    sync.requestDrawingsPull(0);
    await vi.advanceTimersByTimeAsync(0);
    expect(source.list[0]?.p1.price).toBe(2100);
    expect(source.list[0]?.style.color).not.toBe("#ff0000");
    expect((account.drawings.get("a")?.data as Drawing).p1.price).toBe(2100);
  });

  it("drops a drawing removed elsewhere and untouched here, and adds one made elsewhere", async () => {
    await syncedWith([line("a"), line("b")]);
    account.drawings.delete("a");
    account.put(line("c"));
    sync.requestDrawingsPull(0);
    await vi.advanceTimersByTimeAsync(0);
    expect(source.ids()).toEqual(["b", "c"]);
  });

  it("deletes from the account only what this device synced and the user removed here", async () => {
    await syncedWith([line("a"), line("b")]);
    // A drawing never synced, removed before any push, is no delete; a synced one removed is.
    source.set([line("b"), line("local")]);
    source.set([line("b")]);
    await vi.advanceTimersByTimeAsync(1500);
    expect(account.batches.flatMap((b) => b.deletes)).toEqual(["a"]);
    expect(account.batches.flatMap((b) => b.upserts.map((u) => u.id))).toEqual([]);
  });

  it("on the first sign-in sends every local drawing and adds every server one; malformed state counts as none", async () => {
    localStorage.setItem(DRAWINGS_SYNC_KEY, JSON.stringify({ account: "trader@example.com", fps: ["not", "a", "map"] }));
    account.put(line("server"));
    source.list = [line("mine")];
    sync.bindDrawingsAccount(account.binding());
    await vi.advanceTimersByTimeAsync(0);
    expect(source.ids()).toEqual(["mine", "server"]);
    expect([...account.drawings.keys()].sort()).toEqual(["mine", "server"]);
    const stored = JSON.parse(localStorage.getItem(DRAWINGS_SYNC_KEY) ?? "{}") as { account: string; fps: Record<string, string> };
    expect(stored.account).toBe("trader@example.com");
    expect(Object.keys(stored.fps).sort()).toEqual(["mine", "server"]);
  });

  it("on sign-out keeps only drawings with changes not yet in the account, and those never synced", async () => {
    await syncedWith([line("a"), line("b")]);
    source.set([line("a"), line("b", 2222), line("new")]);
    sync.bindDrawingsAccount(null);
    expect(source.ids()).toEqual(["b", "new"]);
    expect(localStorage.getItem(DRAWINGS_SYNC_KEY)).toBeNull();
    expect(syncButton(sync.drawingsSyncStatus(), Date.now()).state).toBe("local");
  });

  it("drops a list that answers after the account changed", async () => {
    let answer: (v: unknown) => void = () => undefined;
    const slow: DrawingsBinding = { account: "first@example.com", list: () => new Promise((ok) => (answer = ok)), sync: () => Promise.resolve() };
    source.list = [line("mine")];
    sync.bindDrawingsAccount(slow);
    await vi.advanceTimersByTimeAsync(0);
    sync.bindDrawingsAccount(account.binding("second@example.com"));
    answer([{ id: "late", symbol: "XAUUSD", data: line("late") }]);
    await vi.advanceTimersByTimeAsync(0);
    expect(source.ids()).not.toContain("late");
    expect(JSON.parse(localStorage.getItem(DRAWINGS_SYNC_KEY) ?? "{}")).toMatchObject({ account: "second@example.com" });
  });
});

describe("drawings sync timing", () => {
  it("pushes once, 1.5 s after the last of three edits within a second", async () => {
    await (async () => {
      sync.bindDrawingsAccount(account.binding());
      await vi.advanceTimersByTimeAsync(0);
    })();
    for (const price of [1, 2, 3]) {
      source.set([line("a", price)]);
      await vi.advanceTimersByTimeAsync(400);
    }
    expect(account.batches).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1099);
    expect(account.batches).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(account.batches).toHaveLength(1);
    expect((account.batches[0]?.upserts[0]?.data as Drawing).p1.price).toBe(3);
  });

  it("retries a failing cloud 5 s, 15 s, 60 s and 180 s apart, then every 180 s", async () => {
    account.failing = "Cloud API error (503): busy";
    sync.bindDrawingsAccount(account.binding());
    const attempts: number[] = [];
    const start = Date.now();
    let seen = 0;
    for (let t = 0; t <= 620_000; t += 1000) {
      await vi.advanceTimersByTimeAsync(t === 0 ? 0 : 1000);
      while (account.lists > seen) {
        seen++;
        attempts.push((Date.now() - start) / 1000);
      }
    }
    expect(attempts).toEqual([0, 5, 20, 80, 260, 440, 620]);
    expect(syncButton(sync.drawingsSyncStatus(), Date.now()).text).toBe(
      "Drawings not saved to your account yet (Cloud API error (503): busy). Varnello keeps retrying; click to retry now.",
    );
  });

  it("pulls 1.5 s after a local edit made during the first retry wait", async () => {
    account.failing = "offline";
    sync.bindDrawingsAccount(account.binding());
    await vi.advanceTimersByTimeAsync(0);
    expect(account.lists).toBe(1);
    account.failing = null;
    await vi.advanceTimersByTimeAsync(1000);
    source.set([line("a")]);
    await vi.advanceTimersByTimeAsync(1500);
    expect(account.lists).toBe(2);
    expect([...account.drawings.keys()]).toEqual(["a"]);
  });

  it("after a sync names the account and says just now", async () => {
    sync.bindDrawingsAccount(account.binding());
    await vi.advanceTimersByTimeAsync(0);
    expect(syncButton(sync.drawingsSyncStatus(), Date.now()).text).toBe("Drawings saved to trader@example.com (synced just now). Click to sync now.");
    expect(syncButton(sync.drawingsSyncStatus(), Date.now() + 5 * 60_000).text).toContain("(synced 5 min ago)");
  });

  it("pulls every 120 s while bound", async () => {
    sync.bindDrawingsAccount(account.binding());
    await vi.advanceTimersByTimeAsync(0);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(account.lists).toBe(2);
    // A request younger than the asked age is no pull.
    sync.requestDrawingsPull(30_000);
    await vi.advanceTimersByTimeAsync(0);
    expect(account.lists).toBe(2);
  });
});

describe("drawing fingerprints", () => {
  it("do not depend on the order of keys and change with the content", () => {
    const a = line("a");
    const reordered = Object.fromEntries(Object.entries(a).reverse()) as Drawing;
    expect(drawingFingerprint(reordered)).toBe(drawingFingerprint({ ...a }));
    expect(drawingFingerprint(line("a", 2001))).not.toBe(drawingFingerprint(a));
  });
});
