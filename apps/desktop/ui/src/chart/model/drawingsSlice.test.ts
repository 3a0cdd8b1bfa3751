import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createTerminalStore, type TerminalStore } from "../../terminal/store";
import { chartStore } from "../store";
import { RecordingTransport, accountState, settle } from "../../terminal/testing";
import { CHART_SETTINGS_KEY } from "./chartSettings";
import type { Drawing } from "./drawing";
import { DRAWINGS_KEY } from "./drawingStorage";
import { testDrawing } from "./testing";

const drawing = testDrawing;

const stores: TerminalStore[] = [];
async function windowStore(): Promise<TerminalStore> {
  const store = createTerminalStore(chartStore);
  store.getState().initialize(new RecordingTransport(), { chart: true, catalog: false });
  stores.push(store);
  await settle();
  return store;
}

// Another window's write reaches this one as a storage event.
function otherWindowWrote(key: string, value: unknown): void {
  localStorage.setItem(key, JSON.stringify(value));
  window.dispatchEvent(new StorageEvent("storage", { key }));
}

const storedIds = () => (JSON.parse(localStorage.getItem(DRAWINGS_KEY) ?? "[]") as Drawing[]).map((d) => d.id);
const ids = (s: TerminalStore) => s.getState().drawings.map((d) => d.id);

beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers();
});
afterEach(() => {
  for (const s of stores.splice(0)) s.getState().dispose();
  vi.useRealTimers();
});

describe("drawings in the terminal store", () => {
  it("loads the stored list, writes changes 400 ms later and flushes when the window closes", async () => {
    localStorage.setItem(DRAWINGS_KEY, JSON.stringify([drawing("a")]));
    const store = await windowStore();
    expect(ids(store)).toEqual(["a"]);
    store.getState().addDrawing(drawing("b"));
    expect(store.getState().selectedDrawingId).toBe("b");
    expect(storedIds()).toEqual(["a"]);
    vi.advanceTimersByTime(400);
    expect(storedIds()).toEqual(["a", "b"]);
    store.getState().undo();
    store.getState().dispose();
    expect(storedIds()).toEqual(["a"]);
  });

  it("follows another window's list while nothing is pending", async () => {
    const store = await windowStore();
    store.getState().addDrawing(drawing("mine"));
    vi.advanceTimersByTime(400);
    store.getState().selectDrawing("mine");
    otherWindowWrote(DRAWINGS_KEY, [drawing("mine"), drawing("theirs")]);
    expect(ids(store)).toEqual(["mine", "theirs"]);
    expect(store.getState().selectedDrawingId).toBe("mine");
    // The undo takes back this window's drawing only.
    store.getState().undo();
    expect(ids(store)).toEqual(["theirs"]);
  });

  it("merges another window's change into a pending write instead of writing over it", async () => {
    localStorage.setItem(DRAWINGS_KEY, JSON.stringify([drawing("a")]));
    const store = await windowStore();
    store.getState().addDrawing(drawing("mine"));
    otherWindowWrote(DRAWINGS_KEY, [drawing("a"), drawing("theirs")]);
    expect(ids(store)).toEqual(["a", "mine"]);
    vi.advanceTimersByTime(400);
    expect(storedIds()).toEqual(["a", "mine", "theirs"]);
    expect(ids(store)).toEqual(["a", "mine", "theirs"]);
    store.getState().undo();
    expect(ids(store)).toEqual(["a", "theirs"]);
  });

  it("proposes an order from a position drawing with its target and stop", async () => {
    const store = await windowStore();
    store.getState().addDrawing(drawing("t"));
    expect(store.getState().orderDraft).toBeNull();
    const long = drawing("p", { tool: "LONG_POSITION", p2: { time: 60, price: 2030 }, p3: { time: 60, price: 1990 } });
    store.getState().addDrawing(long);
    expect(store.getState().orderDraft).toMatchObject({ side: "BUY", entryPrice: 2000, tp: 2030, sl: 1990, sourceDrawingId: "p" });
    store.getState().updateDrawing("p", { p3: { time: 60, price: 1980 } });
    expect(store.getState().orderDraft?.sl).toBe(1980);
  });

  it("notes the broker offset when sharing only once an account state is known", async () => {
    const store = await windowStore();
    store.getState().addDrawing(drawing("a"));
    store.getState().updateDrawing("a", { shared: true });
    expect(store.getState().drawings[0]).not.toHaveProperty("sharedOffsetSec");
    store.getState().updateDrawing("a", { shared: false });
    store.getState().applyMessage(accountState({ serverTime: Math.round(Date.now() / 1000) + 7200 }));
    expect(store.getState().setSymbolDrawingsShared("XAUUSD", true)).toEqual({ changed: 1, skipped: 0 });
    expect(store.getState().drawings[0]).toMatchObject({ shared: true, sharedOffsetSec: 7200 });
  });

  it("clears the selection when the symbol changes", async () => {
    const store = await windowStore();
    store.getState().addDrawing(drawing("a"));
    store.getState().setTimeframe("H1");
    expect(store.getState().selectedDrawingId).toBe("a");
    // No one watching the store sees the new symbol with the old symbol's selection.
    const seen: string[] = [];
    store.subscribe((s) => seen.push(`${s.activeSymbol} ${s.selectedDrawingId ?? "-"}`));
    store.getState().setSymbol("EURUSD");
    expect(store.getState().selectedDrawingId).toBeNull();
    store.getState().selectDrawing("a");
    store.getState().setInstrument("XAUUSD", "H1");
    expect(store.getState().selectedDrawingId).toBeNull();
    expect(seen[0]).toBe("EURUSD -");
    expect(seen).not.toContain("XAUUSD a");
  });
});

describe("chart settings in the terminal store", () => {
  it("writes every change at once and follows another window's", async () => {
    const store = await windowStore();
    store.getState().updateChartSettings({ timezone: "Asia/Tokyo", hour12: true });
    store.getState().updateChartAppearance({ backgroundColor: "#101010" });
    expect(JSON.parse(localStorage.getItem(CHART_SETTINGS_KEY) ?? "{}")).toMatchObject({
      timezone: "Asia/Tokyo",
      hour12: true,
      appearance: { preset: "dark", backgroundColor: "#101010" },
    });
    store.getState().applyAppearancePreset("light");
    expect(store.getState().chartSettings.appearance.backgroundColor).toBe("#ffffff");
    otherWindowWrote(CHART_SETTINGS_KEY, { timezone: "Europe/London" });
    expect(store.getState().chartSettings).toMatchObject({ timezone: "Europe/London", hour12: false });
    store.getState().resetChartSettings();
    expect(store.getState().chartSettings.timezone).toBe("UTC");
  });
});
