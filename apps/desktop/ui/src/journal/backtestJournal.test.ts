import "fake-indexeddb/auto";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { CloudFacade } from "../terminal/cloudFacade";
import { CloudLiveBus } from "../terminal/cloudLive";
import { MockCloud, type MockAccount } from "../terminal/mock/mockCloud";
import { onJournalChanged } from "./changes";
import { emptyEntry, type EntryNotes } from "./entries";
import { listShots, saveShot } from "./shotStore";

import { deleteBacktestJournal, loadBacktestJournal, saveBacktestEntry, syncBacktestNotes } from "./backtestJournal";

/** The sessions whose kept record says they are in the cloud. */
const savedSessions = new Set<string>();

const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13]);
const notes = (over: Partial<EntryNotes>): EntryNotes => ({ ...emptyEntry(), ...over });

let counter = 0;
/** A fresh session id for each test: the databases live for the whole file. */
function session(saved = true): string {
  const id = `00000000-0000-4000-8000-${String(++counter).padStart(12, "0")}`;
  if (saved) savedSessions.add(id);
  return id;
}

function signedInCloud(cloud: Partial<CloudFacade>, signedIn = true) {
  return { cloud: () => cloud as CloudFacade, signedIn: () => signedIn, savedToCloud: (id: string) => savedSessions.has(id) };
}

async function mockCloud(nowMs: () => number = Date.now) {
  localStorage.clear();
  const cloud = new MockCloud({} as MockAccount, new CloudLiveBus(), nowMs);
  await cloud.login("simulated", "trader@example.com", "a-password");
  return cloud;
}

beforeEach(() => vi.useRealTimers());

describe("the old database's pictures", () => {
  it("moves them into the screenshot store once per window and deletes them there", async () => {
    const id = session();
    // An older build's database with two pictures of one trade and one that is not an image.
    // (Kept as bytes: this test environment's Blob does not survive the database's copy.)
    await new Promise<void>((resolve, reject) => {
      const open = indexedDB.open("varnello-backtest-journal", 1);
      open.onupgradeneeded = () => {
        open.result.createObjectStore("entries", { keyPath: "key" }).createIndex("session", "session");
        open.result.createObjectStore("images", { keyPath: "id" }).createIndex("session", "session");
      };
      open.onsuccess = () => {
        const tx = open.result.transaction("images", "readwrite");
        const images = tx.objectStore("images");
        images.put({ id: "a", session: id, positionId: 3, kind: "entry", blob: PNG.slice().buffer, createdAt: "2026-05-01T10:00:00.000Z" });
        images.put({ id: "b", session: id, positionId: 3, kind: "manual", blob: PNG.slice().buffer, createdAt: "2026-05-01T11:00:00.000Z" });
        images.put({ id: "c", session: id, positionId: 4, kind: "manual", blob: new TextEncoder().encode("text").buffer, createdAt: "2026-05-01T12:00:00.000Z" });
        tx.oncomplete = () => (open.result.close(), resolve());
        tx.onerror = () => reject(tx.error ?? new Error("seed failed"));
      };
    });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const first = await loadBacktestJournal(id);
    expect(first.images.get(3)?.map((s) => [s.kind, s.createdAt])).toEqual([
      ["entry", "2026-05-01T10:00:00.000Z"],
      ["manual", "2026-05-01T11:00:00.000Z"],
    ]);
    expect(first.images.has(4)).toBe(false);
    expect(warn).toHaveBeenCalledWith("Backtest screenshot not moved:", "Not a PNG, JPEG or WebP image");
    // Not again in this window: the picture that failed stays where it was, nothing is doubled.
    await loadBacktestJournal(id);
    expect(await listShots("backtest", id)).toHaveLength(2);
    expect(warn).toHaveBeenCalledTimes(1);
  });
});

describe("the backtest notes", () => {
  it("are kept per trade, load by position, and go with the session's pictures", async () => {
    const id = session();
    const saved = await saveBacktestEntry(id, 7, notes({ setup: "Breakout", rating: 4 }));
    expect(saved).toMatchObject({ setup: "Breakout", rating: 4, account: 0, positionId: 7 });
    expect(Number.isFinite(Date.parse(saved.updatedAt ?? ""))).toBe(true);
    await saveShot({ scope: "backtest", session: id }, 7, "exit", new Blob([PNG]));
    const other = session();
    await saveBacktestEntry(other, 7, notes({ note: "another session" }));
    const loaded = await loadBacktestJournal(id);
    expect([...loaded.entries.keys()]).toEqual([7]);
    expect(loaded.entries.get(7)).toEqual(saved);
    expect(loaded.images.get(7)?.map((s) => s.kind)).toEqual(["exit"]);

    await deleteBacktestJournal(id);
    const gone = await loadBacktestJournal(id);
    expect([gone.entries.size, gone.images.size]).toEqual([0, 0]);
    expect((await loadBacktestJournal(other)).entries.get(7)?.note).toBe("another session");
  });

  it("go to the simulated cloud and come back to a window that lacks them", async () => {
    const cloud = await mockCloud(() => Date.parse("2026-06-01T12:00:00.000Z"));
    const id = session();
    const heard: string[] = [];
    const stop = onJournalChanged(() => heard.push("changed"));
    await saveBacktestEntry(id, 7, notes({ setup: "Pullback", mistakes: ["FOMO"] }));
    const save = vi.spyOn(cloud, "backtestJournalSave");
    // Pushed and made clean; the cloud's own copy is no news, so nothing changed here.
    expect(await syncBacktestNotes(signedInCloud(cloud), id)).toBe(false);
    expect(save).toHaveBeenCalledWith(id, 7, notes({ setup: "Pullback", mistakes: ["FOMO"] }));
    expect((await loadBacktestJournal(id)).entries.get(7)?.updatedAt).toBe("2026-06-01T12:00:00.000Z");
    await syncBacktestNotes(signedInCloud(cloud), id);
    expect(save).toHaveBeenCalledTimes(1);

    // Another computer: its local copy is gone.
    await deleteBacktestJournal(id);
    expect(await syncBacktestNotes(signedInCloud(cloud), id)).toBe(true);
    expect((await loadBacktestJournal(id)).entries.get(7)).toMatchObject({ setup: "Pullback", mistakes: ["FOMO"], account: 0, positionId: 7 });
    await vi.waitFor(() => expect(heard).toEqual(["changed"]));
    stop();
  });

  it("edited while the push is in flight stay dirty and go again next time", async () => {
    const id = session();
    await saveBacktestEntry(id, 2, notes({ note: "first" }));
    const sent: string[] = [];
    let release: () => void = () => undefined;
    const cloud = {
      backtestJournalSave: (_: string, positionId: number, entry: unknown) => {
        const e = entry as EntryNotes;
        sent.push(e.note);
        const answer = { ...e, positionId, updatedAt: "2026-06-01T12:00:00.000Z" };
        return sent.length === 1 ? new Promise<unknown>((resolve) => (release = () => resolve(answer))) : Promise.resolve(answer);
      },
      // The pushed copy, later than anything here: a dirty local entry still wins.
      backtestJournalList: () => Promise.resolve([{ positionId: 2, note: "first", updatedAt: "2099-01-01T00:00:00Z" }]),
    };
    const running = syncBacktestNotes(signedInCloud(cloud), id);
    await vi.waitFor(() => expect(sent).toEqual(["first"]));
    await saveBacktestEntry(id, 2, notes({ note: "second" }));
    release();
    expect(await running).toBe(false);
    expect((await loadBacktestJournal(id)).entries.get(2)?.note).toBe("second");
    await syncBacktestNotes(signedInCloud(cloud), id);
    expect(sent).toEqual(["first", "second"]);
  });

  it("take a cloud entry only when it is newer, as an instant, than a clean local one", async () => {
    const id = session();
    let cloudList: unknown[] = [];
    const cloud = {
      backtestJournalSave: (_: string, positionId: number, entry: unknown) => Promise.resolve({ ...(entry as object), positionId, updatedAt: "2026-06-01T12:00:00Z" }),
      backtestJournalList: () => Promise.resolve(cloudList),
    };
    const deps = signedInCloud(cloud);
    for (const p of [1, 2, 3]) await saveBacktestEntry(id, p, notes({ note: `local ${p}` }));
    expect(await syncBacktestNotes(deps, id)).toBe(false); // all three clean, at 12:00:00Z
    cloudList = [
      { positionId: 1, note: "cloud older", updatedAt: "2026-06-01T11:59:59Z" },
      // Later by half a second, though earlier as text.
      { positionId: 2, note: "cloud newer", updatedAt: "2026-06-01T12:00:00.500Z" },
      { positionId: 3, note: "cloud same", updatedAt: "2026-06-01T12:00:00.000Z" },
      { positionId: 5, note: "cloud only", updatedAt: "2026-06-01T10:00:00Z" },
      { positionId: "x", note: "no position" },
    ];
    expect(await syncBacktestNotes(deps, id)).toBe(true);
    const entries = (await loadBacktestJournal(id)).entries;
    expect([1, 2, 3, 5].map((p) => entries.get(p)?.note)).toEqual(["local 1", "cloud newer", "local 3", "cloud only"]);
    expect(entries.size).toBe(4);
  });

  it("stop at a refused push without pulling", async () => {
    const id = session();
    await saveBacktestEntry(id, 1, notes({ note: "local" }));
    const calls: string[] = [];
    const cloud = {
      backtestJournalSave: () => (calls.push("save"), Promise.reject(new Error("Cloud API error (404): not found"))),
      backtestJournalList: () => (calls.push("list"), Promise.resolve([{ positionId: 9, note: "cloud", updatedAt: "2099-01-01T00:00:00Z" }])),
    };
    expect(await syncBacktestNotes(signedInCloud(cloud), id)).toBe(false);
    expect(calls).toEqual(["save"]);
    expect((await loadBacktestJournal(id)).entries.has(9)).toBe(false);
  });

  it("are not synchronised for a session the cloud does not hold, or when signed out", async () => {
    const calls: string[] = [];
    const cloud = {
      backtestJournalSave: () => (calls.push("save"), Promise.resolve({})),
      backtestJournalList: () => (calls.push("list"), Promise.resolve([])),
    };
    const local = session(false);
    await saveBacktestEntry(local, 1, notes({ note: "x" }));
    expect(await syncBacktestNotes(signedInCloud(cloud), local)).toBe(false);
    const saved = session();
    await saveBacktestEntry(saved, 1, notes({ note: "x" }));
    expect(await syncBacktestNotes(signedInCloud(cloud, false), saved)).toBe(false);
    expect(await syncBacktestNotes({ cloud: () => null, signedIn: () => true, savedToCloud: () => true }, saved)).toBe(false);
    expect(calls).toEqual([]);
  });

  it("run one call at a time per session; a failure is logged and answers false", async () => {
    const id = session();
    await saveBacktestEntry(id, 1, notes({ note: "x" }));
    let inFlight = 0;
    let most = 0;
    let calls = 0;
    const cloud = {
      backtestJournalSave: async (_: string, positionId: number, entry: unknown) => {
        most = Math.max(most, ++inFlight);
        await new Promise((r) => setTimeout(r, 0));
        inFlight--;
        if (++calls === 1) throw new Error("Cannot reach cloud API: refused");
        return { ...(entry as object), positionId, updatedAt: "2026-06-01T12:00:00Z" };
      },
      backtestJournalList: () => Promise.resolve([]),
    };
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const deps = signedInCloud(cloud);
    const answers = await Promise.all([syncBacktestNotes(deps, id), syncBacktestNotes(deps, id), syncBacktestNotes(deps, id)]);
    expect(most).toBe(1);
    // The second call pushed after the first failed; the third found nothing left to push.
    expect(calls).toBe(2);
    expect(answers).toEqual([false, false, false]);
    expect(warn).toHaveBeenCalledWith("Backtest notes not synced:", "Cannot reach cloud API: refused");
    expect(warn).toHaveBeenCalledTimes(1);
  });
});
