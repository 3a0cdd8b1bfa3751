import { describe, expect, it } from "vitest";
import type { Drawing } from "./drawing";
import {
  HISTORY_LIMIT,
  addDrawing,
  clearDrawingsForSymbol,
  commitDrawingEdit,
  redo,
  removeDrawing,
  replaceDrawings,
  restoreDrawing,
  setSymbolDrawingsShared,
  undo,
  updateDrawing,
  type DrawingsState,
} from "./drawingHistory";
import { testDrawing } from "./testing";

const drawing = testDrawing;

const empty: DrawingsState = { drawings: [], pastDrawings: [], futureDrawings: [], selectedDrawingId: null };
const ids = (list: readonly Drawing[]) => list.map((d) => d.id);

describe("list operations", () => {
  it("adds and selects, one step each; a new step empties redo; the history keeps 50", () => {
    let s = empty;
    for (let i = 0; i < 60; i++) s = addDrawing(s, drawing(`d${i}`));
    expect(s.selectedDrawingId).toBe("d59");
    expect(s.pastDrawings).toHaveLength(HISTORY_LIMIT);
    s = undo(s);
    expect(s.futureDrawings).toHaveLength(1);
    s = addDrawing(s, drawing("x"));
    expect(s.futureDrawings).toEqual([]);
  });

  it("updates anchors, points, lock, timeframes, style and sharing of one drawing", () => {
    let s = addDrawing(empty, drawing("a"));
    s = updateDrawing(s, "a", { p2: { time: 120, price: 3 }, locked: true, timeframes: ["M5"], style: { color: "#ef4444" }, shared: true }, true, 7200);
    expect(s.drawings[0]).toMatchObject({ p2: { time: 120, price: 3 }, locked: true, timeframes: ["M5"], shared: true, sharedOffsetSec: 7200 });
    expect(s.drawings[0]?.style.lineWidth).toBe(2);
    expect(s.drawings[0]?.style.color).toBe("#ef4444");
    const path = updateDrawing(addDrawing(empty, drawing("p", { tool: "PATH" })), "p", { points: [{ time: 5, price: 5 }, { time: 6, price: 6 }] });
    expect(path.drawings[0]?.p1).toEqual({ time: 5, price: 5 });
    expect(updateDrawing(s, "a", { points: [] }).drawings[0]?.points).toBeUndefined();
    const unshared = updateDrawing(s, "a", { shared: false });
    expect(unshared.drawings[0]).not.toHaveProperty("shared");
    expect(unshared.drawings[0]).not.toHaveProperty("sharedOffsetSec");
    expect(updateDrawing(s, "missing", { locked: false })).toBe(s);
  });

  it("records an unrecorded run of edits as one step back to the record before it", () => {
    let s = addDrawing(empty, drawing("a"));
    const before = s.drawings[0] as Drawing;
    const steps = s.pastDrawings.length;
    s = updateDrawing(s, "a", { style: { color: "#ef4444" } }, false);
    s = updateDrawing(s, "a", { style: { label: "PDH" } }, false);
    expect(s.pastDrawings).toHaveLength(steps);
    expect(commitDrawingEdit(restoreDrawing(s, before), before).pastDrawings).toHaveLength(steps);
    s = commitDrawingEdit(s, before);
    expect(s.drawings[0]?.style).toMatchObject({ color: "#ef4444", label: "PDH" });
    s = undo(s);
    expect(s.drawings[0]).toEqual(before);
  });

  it("removes and clears a symbol as one step, clearing the selection", () => {
    let s = addDrawing(addDrawing(addDrawing(empty, drawing("a")), drawing("e", { symbol: "EURUSD" })), drawing("b"));
    expect(removeDrawing(s, "a").selectedDrawingId).toBe("b");
    expect(removeDrawing(s, "b").selectedDrawingId).toBeNull();
    expect(clearDrawingsForSymbol(s, "GBPUSD")).toBe(s);
    s = clearDrawingsForSymbol(s, "XAUUSD");
    expect(ids(s.drawings)).toEqual(["e"]);
    expect(s.selectedDrawingId).toBeNull();
    expect(ids(undo(s).drawings)).toEqual(["a", "e", "b"]);
  });

  it("shares a symbol's drawings up to the limit of 1,000 shared", () => {
    const shared = Array.from({ length: 999 }, (_, i) => drawing(`s${i}`, { symbol: "EURUSD", shared: true }));
    const s: DrawingsState = { ...empty, drawings: [...shared, drawing("a"), drawing("b"), drawing("c")] };
    const result = setSymbolDrawingsShared(s, "XAUUSD", true, null);
    expect([result.changed, result.skipped]).toEqual([1, 2]);
    expect(result.state.drawings.filter((d) => d.symbol === "XAUUSD").map((d) => d.shared ?? false)).toEqual([true, false, false]);
    expect(result.state.drawings[999]).not.toHaveProperty("sharedOffsetSec");
    expect(result.state.pastDrawings).toHaveLength(1);
    const none = setSymbolDrawingsShared(s, "XAUUSD", false, null);
    expect(none).toEqual({ state: s, changed: 0, skipped: 0 });
    // One drawing at a time stops at the limit too; its other changes still apply.
    const full = result.state;
    expect(updateDrawing(full, "b", { shared: true })).toBe(full);
    expect(updateDrawing(full, "b", { shared: true, locked: true }).drawings[1000]).toMatchObject({ locked: true });
    expect(updateDrawing(full, "b", { shared: true, locked: true }).drawings[1000]).not.toHaveProperty("shared");
    expect(updateDrawing(full, "a", { shared: false }).drawings[999]).not.toHaveProperty("shared");
  });

  it("undoes and redoes whole lists, clearing the selection", () => {
    let s = addDrawing(addDrawing(empty, drawing("a")), drawing("b"));
    s = undo(s);
    expect([ids(s.drawings), s.selectedDrawingId]).toEqual([["a"], null]);
    s = redo(s);
    expect(ids(s.drawings)).toEqual(["a", "b"]);
    expect(undo(empty)).toBe(empty);
    expect(redo(empty)).toBe(empty);
  });
});

describe("undo across a replacement from outside", () => {
  it("never deletes a drawing that arrived since", () => {
    let s = addDrawing(empty, drawing("mine"));
    s = replaceDrawings(s, [...s.drawings, drawing("pulled")]);
    s = undo(s);
    expect(ids(s.drawings)).toEqual(["pulled"]);
    s = redo(s);
    expect(ids(s.drawings)).toEqual(["mine", "pulled"]);
  });

  it("never brings back a drawing removed elsewhere", () => {
    let s = addDrawing(addDrawing(empty, drawing("a")), drawing("b"));
    s = removeDrawing(s, "b");
    s = replaceDrawings(
      s,
      s.drawings.filter((d) => d.id !== "a"),
    );
    // The removal of b is still undone; a stays gone at every step.
    s = undo(s);
    expect(ids(s.drawings)).toEqual(["b"]);
    s = undo(s);
    expect(ids(s.drawings)).toEqual([]);
    expect(ids(undo(s).drawings)).toEqual([]);
  });

  it("keeps another window's change of a drawing, and drops steps left with nothing to undo", () => {
    let s = addDrawing(empty, drawing("a"));
    s = updateDrawing(s, "a", { p1: { time: 5, price: 5 } });
    const theirs = drawing("a", { p1: { time: 9, price: 9 } });
    s = replaceDrawings(s, [theirs]);
    expect(s.pastDrawings).toEqual([[]]);
    s = undo(s);
    expect(s.drawings).toEqual([]);
    s = redo(s);
    expect(s.drawings).toEqual([theirs]);
  });

  it("rebases the redo list too, and keeps the selection while its drawing exists", () => {
    let s: DrawingsState = { ...addDrawing(addDrawing(empty, drawing("a")), drawing("b")), selectedDrawingId: "a" };
    s = { ...undo(s), selectedDrawingId: "a" };
    s = replaceDrawings(s, [drawing("a"), drawing("c")]);
    expect(s.selectedDrawingId).toBe("a");
    expect(ids(redo(s).drawings)).toEqual(["a", "b", "c"]);
    expect(replaceDrawings(s, [drawing("c")]).selectedDrawingId).toBeNull();
  });

  it("leaves the history alone when the replacement brings the same drawings", () => {
    const s = addDrawing(addDrawing(empty, drawing("a")), drawing("b"));
    const same = replaceDrawings(s, JSON.parse(JSON.stringify(s.drawings)) as Drawing[]);
    expect(same.pastDrawings.map(ids)).toEqual([[], ["a"]]);
    expect(ids(undo(same).drawings)).toEqual(["a"]);
  });
});
