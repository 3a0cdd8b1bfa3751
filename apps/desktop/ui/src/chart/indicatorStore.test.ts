import { beforeEach, describe, expect, it } from "vitest";
import { INDICATORS_KEY } from "./model/indicators/catalog";
import { createIndicatorStore } from "./indicatorStore";

beforeEach(() => localStorage.clear());

const stored = () => JSON.parse(localStorage.getItem(INDICATORS_KEY) ?? "null") as unknown[];

describe("the indicator store", () => {
  it("adds up to five indicators, writing each change at once, and refuses a sixth", () => {
    const store = createIndicatorStore();
    for (let i = 0; i < 5; i++) expect(store.getState().addIndicator("EMA")).toBe(true);
    expect(store.getState().addIndicator("RSI")).toBe(false);
    expect(stored()).toHaveLength(5);
    // The third EMA takes the third length and colour.
    expect(store.getState().indicators[2]).toMatchObject({ type: "EMA", length: 50, color: "#a78bfa" });
  });

  it("normalises an update and keeps the old configuration when it cannot", () => {
    const store = createIndicatorStore();
    store.getState().addIndicator("RSI");
    const [rsi] = store.getState().indicators;
    if (rsi?.type !== "RSI") throw new Error("no RSI");
    store.getState().updateIndicator(rsi.id, { upperLevel: 20, lowerLevel: 80 });
    expect(store.getState().indicators[0]).toMatchObject({ upperLevel: 80, lowerLevel: 20 });
    store.getState().updateIndicator(rsi.id, { length: 501 });
    expect(store.getState().indicators[0]).toMatchObject({ length: 500, id: rsi.id, type: "RSI" });
  });

  it("removing the indicator whose settings are open closes them; hiding keeps it listed", () => {
    const store = createIndicatorStore();
    store.getState().addIndicator("SESSIONS");
    const id = store.getState().indicators[0]?.id ?? "";
    store.getState().setLibraryOpen(true);
    store.getState().openIndicatorSettings(id);
    expect(store.getState()).toMatchObject({ settingsId: id, libraryOpen: false });
    store.getState().toggleIndicatorVisible(id);
    expect(store.getState().indicators[0]?.visible).toBe(false);
    store.getState().removeIndicator(id);
    expect(store.getState()).toMatchObject({ settingsId: null, indicators: [] });
    expect(stored()).toEqual([]);
  });
});
