import { expect, it } from "vitest";
import { backtestMoney } from "./money";

it.each([
  [1234.5, false, "$1,234.50"],
  [-3.504, false, "\u2212$3.50"],
  [2, true, "+$2.00"],
  [-0.004, true, "$0.00"],
  [Number.NaN, true, "—"],
])("writes %s (signed: %s) as %s", (x, signed, text) => {
  expect(backtestMoney(x, signed)).toBe(text);
});
