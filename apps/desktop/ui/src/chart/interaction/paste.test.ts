import { describe, expect, it } from "vitest";
import { testDrawing } from "../model/testing";
import { placePastedDrawing } from "./paste";
import { STEP, T0, testSpace, xOf, yOf } from "./testing";

const at = (i: number, price: number) => ({ time: T0 + i * STEP, price });
const target = { symbol: "XAUUSD", timeframe: "H1" as const };
const noPointer = { pointer: null, visibleCentre: 60, middlePrice: 2050 };

describe("paste placement", () => {
  const line = testDrawing("src", { p1: at(10, 2000), p2: at(20, 2010), shared: true, locked: true });

  it("with the pointer over the chart: p1 goes to the pointer, the rest follows", () => {
    const copy = placePastedDrawing(testSpace(), line, { ...noPointer, pointer: { x: xOf(40), y: yOf(2003) } }, target, "new");
    expect(copy).toMatchObject({ id: "new", p1: at(40, 2003), p2: at(50, 2013), locked: false, symbol: "XAUUSD", createdTimeframe: "H1", timeframes: ["M15", "H1"] });
    expect(copy.shared).toBeUndefined();
    expect(copy.style.fibLevels).not.toBe(line.style.fibLevels);
  });

  it("on the same symbol with the pointer outside: 5 bars to the right at the same price", () => {
    expect(placePastedDrawing(testSpace(), line, noPointer, target)).toMatchObject({ p1: at(15, 2000), p2: at(25, 2010) });
  });

  it("from another symbol with the pointer outside: the middle of the view at the pane's middle price", () => {
    const other = { ...line, symbol: "EURUSD" };
    expect(placePastedDrawing(testSpace(), other, noPointer, target)).toMatchObject({ symbol: "XAUUSD", p1: at(60, 2050), p2: at(70, 2060) });
  });

  it("without bars it moves by the bar length in seconds", () => {
    const copy = placePastedDrawing(testSpace([]), line, noPointer, target);
    expect(copy).toMatchObject({ p1: { time: line.p1.time, price: 2050 }, p2: { time: at(20, 0).time, price: 2060 } });
  });
});
