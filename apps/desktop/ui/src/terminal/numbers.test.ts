import { describe, expect, it } from "vitest";
import { decimalsOf, formatDollars, formatReviewMoney, formatHeldTime, formatMoney, formatPrice, formatSignedMoney, formatVolume, roundTo } from "./numbers";

describe("rounding", () => {
  it.each([
    { x: 1.005, d: 2, out: 1.01 },
    { x: -1.005, d: 2, out: -1.01 },
    { x: 2645.123456, d: 2, out: 2645.12 },
    { x: 1.054249999, d: 5, out: 1.05425 },
    { x: 1e-9, d: 2, out: 0 },
  ])("$x to $d decimals is $out", ({ x, d, out }) => {
    expect(roundTo(x, d)).toBe(out);
  });

  it("never yields negative zero", () => {
    expect(Object.is(roundTo(-0.004, 2), 0)).toBe(true);
    expect(Object.is(roundTo(-0, 2), 0)).toBe(true);
  });

  it.each([
    { step: 0.01, out: 2 },
    { step: 1, out: 0 },
    { step: 0.5, out: 1 },
    { step: 1e-7, out: 7 },
    { step: 2.5e-8, out: 9 },
  ])("a step of $step has $out decimals", ({ step, out }) => {
    expect(decimalsOf(step)).toBe(out);
  });
});

describe("display", () => {
  it.each([
    { x: -0, out: "0.00" },
    { x: -0.004, out: "0.00" },
    { x: -0.005, out: "-0.01" },
    { x: 1234567.891, out: "1,234,567.89" },
    { x: -9836.5, out: "-9,836.50" },
    { x: Number.NaN, out: "—" },
  ])("money $x reads $out", ({ x, out }) => {
    expect(formatMoney(x)).toBe(out);
  });

  // One way to write dollars on every screen: the sign stands before the dollar sign.
  it.each([
    { x: -3.85, plus: false, decimals: 2, out: "-$3.85" },
    { x: -11.03, plus: true, decimals: 2, out: "-$11.03" },
    { x: 1234.5, plus: true, decimals: 2, out: "+$1,234.50" },
    { x: 1234.5, plus: false, decimals: 2, out: "$1,234.50" },
    { x: -0.004, plus: true, decimals: 2, out: "$0.00" },
    { x: 0, plus: true, decimals: 2, out: "$0.00" },
    { x: -13.4, plus: false, decimals: 0, out: "-$13" },
    { x: 12999.5, plus: false, decimals: 0, out: "$13,000" },
    { x: Number.NaN, plus: true, decimals: 2, out: "—" },
  ] as const)("dollars $x (plus $plus, $decimals decimals) read $out", ({ x, plus, decimals, out }) => {
    expect(formatDollars(x, { plus, decimals })).toBe(out);
  });

  // The review screens: the true minus sign, and the half cent rounded as a person would.
  it.each([
    { x: 1234.5, signed: false, out: "$1,234.50" },
    { x: -3.504, signed: false, out: "\u2212$3.50" },
    { x: 2, signed: true, out: "+$2.00" },
    { x: 1.005, signed: true, out: "+$1.01" },
    { x: -0.004, signed: true, out: "$0.00" },
    { x: -1234567.005, signed: true, out: "\u2212$1,234,567.01" },
    { x: Number.NaN, signed: true, out: "—" },
  ])("review money $x (signed $signed) reads $out", ({ x, signed, out }) => {
    expect(formatReviewMoney(x, signed)).toBe(out);
  });

  it("signed money marks gains only", () => {
    expect(formatSignedMoney(74)).toBe("+74.00");
    expect(formatSignedMoney(-0.001)).toBe("0.00");
    expect(formatSignedMoney(-3)).toBe("-3.00");
  });

  it.each([
    { x: -0.000001, digits: 5, out: "0.00000" },
    { x: 2645.2, digits: 2, out: "2645.20" },
    { x: 1.0542, digits: 5, out: "1.05420" },
    { x: Number.POSITIVE_INFINITY, digits: 2, out: "—" },
  ])("price $x with $digits digits reads $out", ({ x, digits, out }) => {
    expect(formatPrice(x, digits)).toBe(out);
  });

  it("volumes keep two decimals at least", () => {
    expect(formatVolume(0.2)).toBe("0.20");
    expect(formatVolume(1)).toBe("1.00");
    expect(formatVolume(0.125)).toBe("0.125");
  });
});

it.each([
  [0, "—"],
  [45 * 60, "45m"],
  [3599, "1h 0m"],
  [3600 + 59 * 60 + 40, "2h 0m"],
  [7500, "2h 5m"],
])("held for %s s reads %s", (seconds, text) => {
  expect(formatHeldTime(seconds)).toBe(text);
});
