import { act } from "react";
import { describe, expect, it } from "vitest";
import { mountEachTest, typeInto } from "../../terminal/react/testRoot";
import { createTerminalStore, type TerminalStore } from "../../terminal/store";
import { symbolInfo } from "../../terminal/testing";
import { standardFibLevels } from "../model/drawing";
import { defaultDrawingStyle } from "../tools/registry";
import { chartStore } from "../store";
import { testDrawing } from "../model/testing";
import { DrawingSettingsDialog } from "./DrawingSettingsDialog";
import { SelectedDrawingBar } from "./SelectedDrawingBar";

const root = mountEachTest();

function storeWith(...list: Parameters<typeof testDrawing>[]): TerminalStore {
  const store = createTerminalStore(chartStore);
  for (const [id, o] of list) store.getState().addDrawing(testDrawing(id, o));
  store.setState({ pastDrawings: [], futureDrawings: [] });
  return store;
}
const drawing = (store: TerminalStore, id: string) => store.getState().drawings.find((d) => d.id === id);
const q = (css: string) => root.host.querySelector(css);
const field = (css: string) => root.host.querySelector<HTMLInputElement>(css);
const byText = (text: string) => [...root.host.querySelectorAll("button")].find((b) => b.textContent === text);
const click = (el: Element | null | undefined) => {
  if (!el) throw new Error("nothing to click");
  act(() => {
    (el as HTMLElement).click();
  });
};

describe("drawing settings dialog", () => {
  it("a colour changed live: Ok makes one undo step back to the old colour, Cancel restores without a step", async () => {
    const store = storeWith(["t", {}]);
    store.getState().openDrawingSettings("t");
    await root.render(store, <DrawingSettingsDialog />);
    expect(q('[role="dialog"]')?.getAttribute("aria-label")).toBe("Trend line settings");
    await typeInto(field('input[aria-label="Line colour"]'), "#ff0000");
    expect(drawing(store, "t")?.style.color).toBe("#ff0000");
    expect(store.getState().pastDrawings).toHaveLength(0);
    click(byText("Ok"));
    expect(store.getState().drawingSettingsId).toBeNull();
    expect(store.getState().pastDrawings).toHaveLength(1);
    act(() => store.getState().undo());
    expect(drawing(store, "t")?.style.color).toBe("#38bdf8");

    store.getState().openDrawingSettings("t");
    await root.render(store, <DrawingSettingsDialog />);
    await typeInto(field('input[aria-label="Line colour"]'), "#00ff00");
    click(byText("Cancel"));
    expect(drawing(store, "t")?.style.color).toBe("#38bdf8");
    expect(store.getState().pastDrawings).toHaveLength(0);
  });

  it("a price field writes 1 and then 1.5 as 1.5 is typed; clearing it writes nothing", async () => {
    const store = storeWith(["t", {}]);
    store.getState().openDrawingSettings("t");
    await root.render(store, <DrawingSettingsDialog />);
    click(byText("Coordinates"));
    const price = field('input[aria-label="Point 1 price"]');
    act(() => {
      price?.focus();
    });
    await typeInto(price, "1");
    expect(drawing(store, "t")?.p1.price).toBe(1);
    await typeInto(price, "1.5");
    expect(drawing(store, "t")?.p1.price).toBe(1.5);
    await typeInto(price, "");
    expect(drawing(store, "t")?.p1.price).toBe(1.5);
  });

  it("a price field steps by the symbol's point, not by its last digit", async () => {
    const store = storeWith(["t", {}]);
    store.setState({ symbolInfos: { XAUUSD: symbolInfo({ symbol: "XAUUSD", digits: 2, point: 0.05 }) } });
    store.getState().openDrawingSettings("t");
    await root.render(store, <DrawingSettingsDialog />);
    click(byText("Coordinates"));
    expect(field('input[aria-label="Point 1 price"]')?.step).toBe("0.05");
  });

  it("+ Add level after 0 … 2.618 adds 3.118, shown, in its standard colour", async () => {
    const store = storeWith(["f", { tool: "FIBONACCI", style: defaultDrawingStyle("FIBONACCI") }]);
    store.getState().openDrawingSettings("f");
    await root.render(store, <DrawingSettingsDialog />);
    click(byText("+ Add level"));
    const levels = drawing(store, "f")?.style.fibLevels ?? [];
    expect(levels).toHaveLength(standardFibLevels().length + 1);
    expect(levels.at(-1)).toEqual({ value: 3.118, enabled: true, color: "#a855f7" });
  });

  it("unchecking every timeframe hides the drawing everywhere and says so", async () => {
    const store = storeWith(["t", { timeframes: ["M1", "M5", "M15", "M30", "H1", "H4", "D1", "W1", "MN1"] }]);
    store.getState().openDrawingSettings("t");
    await root.render(store, <DrawingSettingsDialog />);
    click(byText("Visibility"));
    const all = [...root.host.querySelectorAll("label")].find((l) => l.textContent === "All timeframes")?.querySelector("input");
    expect(all?.checked).toBe(true);
    click(all);
    expect(drawing(store, "t")?.timeframes).toEqual([]);
    expect(root.host.textContent).toContain("Hidden on every timeframe.");
  });

  it("closes itself when its drawing disappears", async () => {
    const store = storeWith(["t", {}]);
    store.getState().openDrawingSettings("t");
    await root.render(store, <DrawingSettingsDialog />);
    act(() => {
    store.getState().removeDrawing("t");
  });
    expect(store.getState().drawingSettingsId).toBeNull();
    expect(q('[role="dialog"]')).toBeNull();
  });
});

describe("selected-drawing bar", () => {
  it.each([
    ["TRENDLINE", 6, true, "Text (PDH...)"],
    ["TEXT", 6, false, "Annotation..."],
    ["LONG_POSITION", 0, false, null],
  ] as const)("%s: %i swatches, width %s, text field %s", async (tool, swatches, width, placeholder) => {
    const store = storeWith(["d", { tool, style: defaultDrawingStyle(tool), p3: { time: 60, price: 1990 } }]);
    store.getState().selectDrawing("d");
    await root.render(store, <SelectedDrawingBar />);
    expect(root.host.querySelectorAll('button[aria-label^="Color "]')).toHaveLength(swatches);
    expect(q('select[aria-label="Line thickness"]') !== null).toBe(width);
    expect(field('input[aria-label="Drawing text"]')?.placeholder ?? null).toBe(placeholder);
  });

  it("a swatch is one undo step; the text field edits the first line only; a position shows its reward to risk", async () => {
    const store = storeWith(["d", { style: { ...defaultDrawingStyle("TRENDLINE"), label: "first\nsecond" } }], ["p", { tool: "LONG_POSITION", p1: { time: 0, price: 2000 }, p2: { time: 60, price: 2030 }, p3: { time: 60, price: 1990 } }]);
    store.getState().selectDrawing("d");
    await root.render(store, <SelectedDrawingBar />);
    click(q('button[aria-label="Color #ef4444"]'));
    expect(drawing(store, "d")?.style.color).toBe("#ef4444");
    expect(store.getState().pastDrawings).toHaveLength(1);
    await typeInto(field('input[aria-label="Drawing text"]'), "PDH");
    expect(drawing(store, "d")?.style.label).toBe("PDH\nsecond");
    act(() => {
    store.getState().selectDrawing("p");
  });
    expect(root.host.textContent).toContain("R:R 1:3 • Sync Ticket");
  });
});
