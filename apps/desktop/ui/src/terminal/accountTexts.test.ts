import { expect, it } from "vitest";
import { dailyDrawdownText } from "./accountTexts";

it.each([
  { used: 13.4, limit: 300, out: "Daily DD $13 / $300" },
  { used: 13.4, limit: 0, out: "Daily DD $13 · no daily limit" },
  { used: 0, limit: -5, out: "Daily DD $0 · no daily limit" },
  { used: 1250, limit: 2000, out: "Daily DD $1,250 / $2,000" },
])("daily drawdown $used of $limit reads $out", ({ used, limit, out }) => {
  expect(dailyDrawdownText({ dailyLossUsed: used, dailyLossLimit: limit })).toBe(out);
});
