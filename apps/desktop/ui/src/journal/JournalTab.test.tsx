// The live journal on a scripted cloud and a screenshot store in memory: the list, the notes
// that save themselves, the order of saves, the filters and the gallery's refusals.
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { backtestOf, type ClosedTrade } from "../backtest";
import { chartStore } from "../chart";
import type { CloudFacade } from "../terminal/cloudFacade";
import { mountEachTest } from "../terminal/react/testRoot";
import { fakeCloud } from "../terminal/rulesTesting";
import { createTerminalStore, type TerminalStore } from "../terminal/store";
import { RecordingTransport, settle } from "../terminal/testing";
import { setTradingModeForTests } from "../tradingMode";
import { emptyEntry, type JournalDeal } from "./entries";
import type { JournalShot } from "./shotStore";

const shots = vi.hoisted(() => ({ list: [] as JournalShot[], saved: [] as { positionId: number; kind: string }[] }));
vi.mock("./shotStore", async (original) => ({
  ...(await original<typeof import("./shotStore")>()),
  listShots: () => Promise.resolve([...shots.list]),
  saveShot: (owner: { account: number }, positionId: number, kind: JournalShot["kind"], image: Blob) => {
    shots.saved.push({ positionId, kind });
    const shot: JournalShot = { id: `s${shots.saved.length}`, account: owner.account, positionId, kind, mime: "image/webp", size: image.size, createdAt: "2026-01-05T12:00:00Z" };
    return Promise.resolve(shot);
  },
  readShot: () => Promise.resolve(new Blob([new Uint8Array([1])], { type: "image/webp" })),
  deleteShot: () => Promise.resolve(),
}));

const notes = vi.hoisted(() => ({
  loads: [] as { session: string; answer: (j: unknown) => void }[],
  saved: [] as [string, number, unknown][],
  synced: [] as string[],
}));
vi.mock("./backtestJournal", async (original) => ({
  ...(await original<typeof import("./backtestJournal")>()),
  loadBacktestJournal: (session: string) => new Promise((answer) => notes.loads.push({ session, answer })),
  saveBacktestEntry: (session: string, positionId: number, entry: object) => {
    notes.saved.push([session, positionId, entry]);
    return Promise.resolve({ ...entry, account: 0, positionId });
  },
  syncBacktestNotes: (_deps: unknown, session: string) => {
    notes.synced.push(session);
    return Promise.resolve(false);
  },
}));

const { JournalTab } = await import("./JournalTab");

const view = mountEachTest();
let store: TerminalStore;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  shots.list = [];
  shots.saved = [];
  window.location.hash = "";
});
afterEach(() => vi.useRealTimers());

function deal(positionId: number, over: Partial<JournalDeal> = {}): JournalDeal {
  return {
    mt5AccountLogin: 7,
    dealTicket: positionId * 10,
    positionId,
    symbol: "EURUSD",
    side: "BUY",
    volume: 0.1,
    openPrice: 1.1,
    closePrice: 1.1,
    sl: 0,
    initialSl: 0,
    tp: 0,
    commission: 0,
    swap: 0,
    netProfit: 5,
    balanceAfter: 0,
    openTime: "2026-01-05T09:00:00Z",
    closeTime: `2026-01-05T1${positionId}:00:00Z`,
    ...over,
  };
}

async function flush() {
  await act(async () => {
    for (let i = 0; i < 4; i++) await settle();
  });
}

async function show(calls: Partial<CloudFacade>) {
  store = createTerminalStore(chartStore);
  store.getState().initialize(new RecordingTransport(), { chart: false, cloud: fakeCloud(calls) });
  store.setState({ cloudStatus: { connected: true, email: "t@example.com", syncedTrades: 0 } });
  await view.render(store, <JournalTab />);
  await flush();
}

const q = (sel: string) => view.host.querySelector(sel);
const trades = () => [...view.host.querySelectorAll('[data-testid="journal-trade"]')];
function field(label: string): HTMLTextAreaElement | HTMLInputElement {
  const found = [...view.host.querySelectorAll(".trade-journal label")].find((l) => l.textContent.startsWith(label));
  const el = found?.querySelector("textarea, input");
  if (!el) throw new Error(`no field ${label}`);
  return el as HTMLTextAreaElement;
}
async function typeIn(el: HTMLTextAreaElement | HTMLInputElement, text: string) {
  await act(async () => {
    const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, "value")?.set?.call(el, text);
    el.dispatchEvent(new Event("input", { bubbles: true }));
    await settle();
  });
}
async function click(el: Element | null | undefined) {
  if (!(el instanceof HTMLElement)) throw new Error("nothing to click");
  await act(async () => {
    el.click();
    await settle();
  });
  await flush();
}
async function advance(ms: number) {
  await act(async () => {
    vi.advanceTimersByTime(ms);
    await settle();
  });
  await flush();
}

/** Answers released by the test, in the order it chooses. */
function gated<T>() {
  const waiting: ((v: T) => void)[] = [];
  return { call: () => new Promise<T>((ok) => waiting.push(ok)), release: (i: number, v: T) => waiting[i]?.(v), get count() { return waiting.length; } };
}

describe("the live journal", () => {
  it("lists a position closed in three deals once, with its closes after the close price", async () => {
    await show({ journalList: () => Promise.resolve({ items: [1, 2, 3].map((n) => ({ trade: deal(4, { dealTicket: n }) })), setups: [] }) });
    expect(trades()).toHaveLength(1);
    expect(q('[data-testid="closed-fact"]')?.textContent).toMatch(/ \(3 closes\)$/);
  });

  it("saves a note typed just before another trade is selected", async () => {
    const saved: [number, unknown][] = [];
    await show({
      journalList: () => Promise.resolve({ items: [{ trade: deal(1) }, { trade: deal(2) }], setups: [] }),
      journalSave: (_account, positionId, entry) => {
        saved.push([positionId, entry]);
        return Promise.resolve({ ...(entry as object), account: 7, positionId, updatedAt: "2026-01-06T00:00:00Z" });
      },
    });
    // Newest first: position 2 is selected.
    await typeIn(field("Lesson"), "Wait for the retest");
    await advance(500);
    await click(trades()[1]);
    expect(saved).toEqual([[2, expect.objectContaining({ lesson: "Wait for the retest" })]]);
    await advance(2000);
    expect(saved).toHaveLength(1);
  });

  it("sends one save at a time, the newest draft next, and keeps only the newest answer", async () => {
    const save = gated<unknown>();
    const sent: string[] = [];
    await show({
      journalList: () => Promise.resolve({ items: [{ trade: deal(1) }], setups: [] }),
      journalSave: (_a, _positionId, entry) => {
        sent.push((entry as { note: string }).note);
        return save.call();
      },
    });
    const note = field("What happened");
    await typeIn(note, "first");
    await advance(900);
    await typeIn(note, "second");
    await advance(900);
    await typeIn(note, "third");
    await advance(900);
    // The first is still in flight: nothing else was sent, and only the newest draft waits.
    expect(sent).toEqual(["first"]);
    save.release(0, { note: "first", account: 7, positionId: 1 });
    await flush();
    expect(sent).toEqual(["first", "third"]);
    expect(q('[data-testid="save-state"]')?.textContent).toBe("Saving…");
    save.release(1, { note: "third", account: 7, positionId: 1 });
    await flush();
    expect(q('[data-testid="save-state"]')?.textContent).toBe("Saved");
    expect((field("What happened") as HTMLTextAreaElement).value).toBe("third");
  });

  it("keeps a trade's journal open when Not journaled hides it after its first note", async () => {
    await show({
      journalList: () => Promise.resolve({ items: [{ trade: deal(1) }, { trade: deal(2) }], setups: [] }),
      journalSave: (_a, positionId, entry) => Promise.resolve({ ...(entry as object), account: 7, positionId }),
    });
    await click([...view.host.querySelectorAll("label")].find((l) => l.textContent.includes("Not journaled"))?.querySelector("input"));
    await typeIn(field("Setup"), "Breakout");
    await advance(900);
    expect(trades()).toHaveLength(1);
    expect(q(".trade-journal")?.getAttribute("aria-label")).toBe("Journal for EURUSD position 2");
  });

  it("shows the server-update sentence for a journal the service does not have", async () => {
    await show({ journalList: () => Promise.reject(new Error("Cloud API error (404): not found")) });
    expect(q('[data-testid="journal"]')?.textContent).toBe(
      "The trade journal is not available on the Varnello server yet. It starts working after the next server update.",
    );
  });

  it("lists accounts in text order and moves through trades with the arrow keys", async () => {
    await show({ journalList: () => Promise.resolve({ items: [{ trade: deal(1, { mt5AccountLogin: 9 }) }, { trade: deal(2, { mt5AccountLogin: 10 }) }], setups: [] }) });
    const options = [...view.host.querySelectorAll('[data-testid="account-select"] option')].map((o) => o.textContent);
    expect(options).toEqual(["All accounts", "#10", "#9"]);
    await act(async () => {
      q('[role="listbox"]')?.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowDown", bubbles: true }));
      await settle();
    });
    expect(q('[aria-selected="true"]')?.textContent).toContain("EURUSD");
    expect(document.activeElement).toBe(trades()[1]);
    expect(q(".trade-journal")?.getAttribute("aria-label")).toBe("Journal for EURUSD position 1");
  });

  it("refuses a pasted 50 MB image, ignores pasted text, and disables Add chart in a panel window", async () => {
    window.location.hash = "#panel=JOURNAL";
    await show({ journalList: () => Promise.resolve({ items: [{ trade: deal(1) }], setups: [] }) });
    const gallery = q('[data-testid="shot-gallery"]');
    const paste = async (files: File[]) => {
      const event = new Event("paste", { bubbles: true }) as Event & { clipboardData: unknown };
      event.clipboardData = { files };
      await act(async () => {
        gallery?.dispatchEvent(event);
        await settle();
      });
      await flush();
    };
    await paste([]);
    expect(q('.shot-gallery [role="alert"]')).toBeNull();
    await paste([new File([new Uint8Array(50 * 1024 * 1024)], "big.png", { type: "image/png" })]);
    expect(q('.shot-gallery [role="alert"]')?.textContent).toBe("The image is larger than 40 MB");
    expect(shots.saved).toEqual([]);
    const addChart = [...view.host.querySelectorAll("button")].find((b) => b.textContent === "Add chart");
    expect(addChart?.disabled).toBe(true);
    expect(addChart?.title).toBe("Open the journal in the main window to add the chart");
  });

  it("shows the trade's local screenshots in display order and says it is not signed in once signed out", async () => {
    shots.list = [
      { id: "m", account: 7, positionId: 1, kind: "manual", mime: "image/webp", size: 1, createdAt: "2026-01-05T09:00:00Z" },
      { id: "x", account: 7, positionId: 1, kind: "exit", mime: "image/webp", size: 1, createdAt: "2026-01-05T10:00:00Z" },
      { id: "e", account: 7, positionId: 1, kind: "entry", mime: "image/webp", size: 1, createdAt: "2026-01-05T11:00:00Z" },
    ];
    await show({ journalList: () => Promise.resolve({ items: [{ trade: deal(1) }], setups: [] }) });
    expect([...view.host.querySelectorAll(".shot .kind")].map((k) => k.textContent)).toEqual(["Entry", "Exit", "Added"]);
    await act(async () => {
      store.setState({ cloudStatus: { connected: false, syncedTrades: 0 } });
      await settle();
    });
    expect(q('[data-testid="journal"]')?.textContent).toContain("The trade journal lives in Varnello Cloud.");
  });
});

describe("the backtest journal", () => {
  beforeEach(() => {
    notes.loads = [];
    notes.saved = [];
    notes.synced = [];
  });
  // The mode flips back while the tab is still shown.
  afterEach(() => act(() => setTradingModeForTests("live")));

  const SPEC = { symbol: "GBPUSD", digits: 5, point: 0.00001, tickSize: 0.00001, tickValue: 1, volumeMin: 0.01, volumeMax: 100, volumeStep: 0.01 };
  const closed = (id: number, exitTime: number, over: Partial<ClosedTrade> = {}): ClosedTrade => ({
    id, side: "BUY", volume: 0.1, entryPrice: 1.25, entryTime: 1000, exitPrice: 1.26, exitTime, sl: 1.24, tp: null, profit: 10, commission: 0, net: 10, reason: "TP", r: 1, ...over,
  });
  const head = (id: string) => ({ id, runId: 1, symbol: "GBPUSD", timeframe: "H1" as const, replayFrom: 0 });

  async function showBacktest(trades: ClosedTrade[], session: string | null = "s1") {
    store = createTerminalStore(chartStore);
    store.getState().initialize(new RecordingTransport(), { chart: false, cloud: fakeCloud({}) });
    backtestOf(store).store.setState({
      session: session === null ? null : head(session),
      account: { spec: SPEC, settings: { initialBalance: 1000, spreadPoints: 0, commissionPerLot: 0 }, balance: 1000, positions: [], orders: [], trades, nextId: 9, bid: 1.25, time: 0 },
    });
    setTradingModeForTests("backtest");
    await view.render(store, <JournalTab />);
    await flush();
  }

  it("lists the session's trades with its notes, a partial close once, and saves notes to the session before syncing them", async () => {
    await showBacktest([closed(1, 2000), closed(4, 3000, { positionId: 1, volume: 0.05 }), closed(2, 2500)]);
    expect(notes.synced).toEqual(["s1"]);
    expect(view.host.textContent).toBe("Loading journal…");
    notes.loads[0]?.answer({ entries: new Map([[2, { ...emptyEntry(), setup: "Pullback", rating: 4 }]]), images: new Map() });
    await flush();
    expect(trades()).toHaveLength(2);
    // Position 1 closed last (its second part), so it is listed first and open.
    expect(q('[data-testid="closed-fact"]')?.textContent).toMatch(/ \(2 closes\)$/);
    expect(q(".trade-journal")?.textContent).toContain("#1 · Backtest");
    expect(q(".journal-toolbar .tag")?.textContent).toBe("Backtest session · GBPUSD");
    expect([...view.host.querySelectorAll(".journal-toolbar select option")].map((o) => o.textContent)).toEqual(["All setups", "Pullback"]);
    await typeIn(field("Lesson"), "Let it run");
    await advance(900);
    expect(notes.saved).toEqual([["s1", 1, expect.objectContaining({ lesson: "Let it run" })]]);
    expect(notes.synced).toEqual(["s1", "s1"]);
    expect(q('[data-testid="save-state"]')?.textContent).toBe("Saved");
  });

  it("keeps only the journal loaded for the running session, and says when none runs", async () => {
    await showBacktest([closed(1, 2000)]);
    await act(async () => {
      backtestOf(store).store.setState({ session: head("s2") });
      await settle();
    });
    await flush();
    notes.loads[0]?.answer({ entries: new Map([[1, { ...emptyEntry(), setup: "Old session" }]]), images: new Map() });
    await flush();
    expect(view.host.textContent).toBe("Loading journal…");
    notes.loads[1]?.answer({ entries: new Map(), images: new Map() });
    await flush();
    expect((field("Setup") as HTMLInputElement).value).toBe("");
    await act(async () => {
      backtestOf(store).store.setState({ session: null });
      await settle();
    });
    expect(view.host.textContent).toBe("The backtest journal shows the running session's trades.");
  });
});
