import { beforeEach, describe, expect, it } from "vitest";
import { INITIAL_STOPS_KEY, InitialStopMemory } from "./initialStops";
import { position } from "./testing";

beforeEach(() => localStorage.clear());

describe("initial-stop memory", () => {
  it("keeps the first stop of a position, stores it, and never updates it", () => {
    const memory = new InitialStopMemory();
    expect(memory.observe(7, [position({ ticket: 1, sl: 95 }), position({ ticket: 2, sl: 0 })], 1000)).toBe(true);
    expect(memory.observe(7, [position({ ticket: 1, sl: 99 })], 2000)).toBe(false);
    expect(memory.get(7, 1)).toEqual({ sl: 95, at: 1000 });
    expect(memory.get(7, 2)).toBeUndefined();
    expect(memory.get(8, 1)).toBeUndefined(); // another account
    expect(new InitialStopMemory().get(7, 1)).toEqual({ sl: 95, at: 1000 });
  });

  it("the 301st remembered stop evicts the oldest", () => {
    const memory = new InitialStopMemory();
    for (let i = 0; i < 300; i++) memory.observe(null, [position({ ticket: i, sl: 1 })], 1000 + i);
    memory.observe(null, [position({ ticket: 300, sl: 1 })], 5000);
    expect(memory.size).toBe(300);
    expect(memory.get(null, 0)).toBeUndefined();
    expect(memory.get(null, 1)).toBeDefined();
    expect(memory.get(0, 300)).toEqual({ sl: 1, at: 5000 });
  });

  it("unreadable storage reads as empty, and another window's change is picked up", () => {
    localStorage.setItem(INITIAL_STOPS_KEY, "[1,2");
    const memory = new InitialStopMemory();
    expect(memory.size).toBe(0);
    const stop = memory.followOtherWindows();
    localStorage.setItem(INITIAL_STOPS_KEY, JSON.stringify({ "7:5": { sl: 10, at: 1 }, "7:6": { sl: "x", at: 1 } }));
    window.dispatchEvent(new StorageEvent("storage", { key: INITIAL_STOPS_KEY }));
    expect(memory.get(7, 5)).toEqual({ sl: 10, at: 1 });
    expect(memory.get(7, 6)).toBeUndefined();
    stop();
  });
});
