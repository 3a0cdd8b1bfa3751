import { describe, expect, it } from "vitest";
import { detectCross, normalizeAlert, validateAlert, type CrossSide } from "./alertRules";
import type { AlertCondition } from "./protocol";
import { priceAlert } from "./testing";

const base = priceAlert();

describe("alert rules", () => {
  it("normalising replaces quotes, backslashes and control characters and trims to 200", () => {
    const a = normalizeAlert({ ...base, symbol: "  EURUSD ", message: ' a "b"\\c\n\td\u007f ' + "x".repeat(300) });
    expect(a.symbol).toBe("EURUSD");
    expect(a.message.startsWith("a b c d x")).toBe(true);
    expect(a.message).toHaveLength(200);
  });

  it.each([
    { a: { symbol: " " }, text: "Choose a symbol" },
    { a: { timeframe: "M2" as never }, text: "Choose a timeframe from M1 to MN1" },
    { a: { level: 0 }, text: "Enter a price above 0" },
    { a: { kind: "RSI" as const, level: 100 }, text: "RSI level must be between 0 and 100" },
    { a: { kind: "EMA" as const, level: 0, length: 501 }, text: "Length must be a whole number from 1 to 500" },
    { a: { kind: "RSI" as const, level: 30, length: 2.5 }, text: "Length must be a whole number from 1 to 500" },
    { a: { kind: "EMA" as const, level: 0, length: 50 }, text: null },
    { a: {}, text: null },
  ])("validation %#: $text", ({ a, text }) => {
    expect(validateAlert({ ...base, ...a })).toBe(text);
  });

  const crossCases: { from: CrossSide; price: number; condition: AlertCondition; side: CrossSide; fired: string | null }[] = [
    { from: 0, price: 2001, condition: "CROSS", side: 1, fired: null },
    { from: 1, price: 2000, condition: "CROSS", side: 1, fired: null },
    { from: 1, price: 1999, condition: "CROSS", side: -1, fired: "DOWN" },
    { from: -1, price: 2001, condition: "CROSS_UP", side: 1, fired: "UP" },
    { from: -1, price: 2001, condition: "CROSS_DOWN", side: 1, fired: null },
    { from: 1, price: 1999, condition: "CROSS_DOWN", side: -1, fired: "DOWN" },
    { from: 1, price: 2002, condition: "CROSS", side: 1, fired: null },
  ];
  it.each(crossCases)("from side $from to $price under $condition", ({ from, price, condition, side, fired }) => {
    expect(detectCross(from, price, 2000, condition)).toEqual({ side, fired });
  });
});
