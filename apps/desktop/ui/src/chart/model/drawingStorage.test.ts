import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Drawing } from "./drawing";
import { DRAWINGS_KEY, DrawingsWriter, followDrawingStorage, mergeDrawingLists } from "./drawingStorage";
import { testDrawing } from "./testing";

const drawing = (id: string, price = 1): Drawing => testDrawing(id, { p1: { time: 0, price } });

const stored = () => (JSON.parse(localStorage.getItem(DRAWINGS_KEY) ?? "[]") as Drawing[]).map((d) => `${d.id}@${d.p1.price}`);

// What another window does: write the whole list, then this window gets the storage event.
function otherWindowWrites(list: Drawing[]): void {
  localStorage.setItem(DRAWINGS_KEY, JSON.stringify(list));
  window.dispatchEvent(new StorageEvent("storage", { key: DRAWINGS_KEY }));
}

describe("drawings write-behind", () => {
  beforeEach(() => {
    localStorage.clear();
    vi.useFakeTimers();
  });
  afterEach(() => vi.useRealTimers());

  it("writes once, 400 ms after the first of several changes, with the last list", () => {
    const setItem = vi.spyOn(Storage.prototype, "setItem");
    const writer = new DrawingsWriter([], () => undefined);
    writer.schedule([drawing("a")]);
    vi.advanceTimersByTime(100);
    writer.schedule([drawing("a", 2)]);
    vi.advanceTimersByTime(100);
    writer.schedule([drawing("a", 3)]);
    vi.advanceTimersByTime(199);
    expect(setItem).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(setItem).toHaveBeenCalledTimes(1);
    expect(stored()).toEqual(["a@3"]);
    expect(writer.pending).toBe(false);
  });

  it("flushes at once when the page is hidden or unloaded", () => {
    const writer = new DrawingsWriter([], () => undefined);
    const detach = followDrawingStorage(writer, () => undefined);
    writer.schedule([drawing("a")]);
    window.dispatchEvent(new Event("pagehide"));
    expect(stored()).toEqual(["a@1"]);
    detach();
  });

  it("takes another window's list when nothing is pending", () => {
    const applied: string[][] = [];
    const writer = new DrawingsWriter([], () => undefined);
    const detach = followDrawingStorage(writer, (list) => applied.push(list.map((d) => d.id)));
    otherWindowWrites([drawing("x"), { id: "broken" } as unknown as Drawing]);
    window.dispatchEvent(new StorageEvent("storage", { key: "varnello:chart-settings:v1" }));
    expect(applied).toEqual([["x"]]);
    detach();
  });

  it("merges by id at the write when another window changed the list meanwhile", () => {
    // Both windows start from a, b, c.
    const base = [drawing("a"), drawing("b"), drawing("c")];
    localStorage.setItem(DRAWINGS_KEY, JSON.stringify(base));
    const merged: string[][] = [];
    const applied: string[][] = [];
    const writer = new DrawingsWriter(base, (list) => merged.push(list.map((d) => `${d.id}@${d.p1.price}`)));
    const detach = followDrawingStorage(writer, (list) => applied.push(list.map((d) => d.id)));

    // Here: a moved, c removed, m added. There, meanwhile: c moved, o added, b removed.
    writer.schedule([drawing("a", 5), drawing("b"), drawing("m")]);
    otherWindowWrites([drawing("a"), drawing("c", 7), drawing("o")]);
    expect(applied).toEqual([]);
    vi.advanceTimersByTime(400);

    const expected = ["a@5", "m@1", "o@1"];
    expect(stored()).toEqual(expected);
    expect(merged).toEqual([expected]);
    detach();
  });
});

describe("merging two windows' lists", () => {
  const a = drawing("a");
  const b = drawing("b");
  it.each<[string, Drawing[], Drawing[], string[]]>([
    ["both added", [a, b, drawing("mine")], [a, b, drawing("theirs")], ["a@1", "b@1", "mine@1", "theirs@1"]],
    ["they moved one, we another", [drawing("a", 2), b], [a, drawing("b", 3)], ["a@2", "b@3"]],
    ["both moved the same one: ours wins", [drawing("a", 2), b], [drawing("a", 3), b], ["a@2", "b@1"]],
    ["they removed one we did not touch", [a, b], [a], ["a@1"]],
    ["they removed one we moved: ours stays", [drawing("b", 4), a], [a], ["b@4", "a@1"]],
    ["we removed one they moved: it stays removed", [a], [a, drawing("b", 9)], ["a@1"]],
  ])("%s", (_, ours, theirs, expected) => {
    expect(mergeDrawingLists([a, b], ours, theirs).map((d) => `${d.id}@${d.p1.price}`)).toEqual(expected);
  });
});
