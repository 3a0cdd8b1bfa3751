import { describe, expect, it } from "vitest";
import { codeDigits, freshAnswers, lastSyncText, stepProblem, toggleMarket, type SignUpAnswers } from "./signUp";

const good: SignUpAnswers = {
  ...freshAnswers(undefined),
  email: "trader@example.com",
  password: "correct horse",
  confirmPassword: "correct horse",
  country: "DE",
  experience: "1_3Y",
  markets: ["FOREX"],
  tradingStyle: "DAY",
  accountType: "DEMO",
};

describe("sign-up step checks", () => {
  // 8 characters, 73 bytes in UTF-8: counted in bytes, the service's limit.
  const wide = "𝄞𝄞𝄞𝄞𝄞𝄞𝄞𝄞" + "a".repeat(41);
  it.each([
    [0, { email: "trader@example" }, "Enter a valid email address."],
    [0, { email: "a b@example.com" }, "Enter a valid email address."],
    [0, { password: "short", confirmPassword: "short" }, "Password must be at least 8 characters."],
    [0, { password: wide, confirmPassword: wide }, "Password is too long (72 bytes max)."],
    [0, { confirmPassword: "something else" }, "Passwords do not match."],
    [1, { displayName: "x".repeat(61) }, "Name must be at most 60 characters."],
    [1, { country: "" }, "Choose your country."],
    [1, { experience: "" }, "Choose how long you have been trading."],
    [2, { markets: [] }, "Choose at least one market you trade."],
    [2, { tradingStyle: "" }, "Choose your trading style."],
    [2, { accountType: "" }, "Choose what kind of account you trade."],
  ] as const)("step %i with %o says %s", (step, change, text) => {
    expect(new TextEncoder().encode(wide).length).toBe(73);
    expect(stepProblem({ ...good, ...change } as SignUpAnswers, step)).toBe(text);
  });

  it("passes every step of complete answers, a trimmed e-mail and a 60-character name included", () => {
    const answers = { ...good, email: "  trader@example.com ", displayName: ` ${"x".repeat(60)} ` };
    expect([0, 1, 2].map((step) => stepProblem(answers, step))).toEqual([null, null, null]);
  });
});

describe("sign-up fields", () => {
  it("keeps the markets in the list's order whatever the order of clicking, and a second click removes one", () => {
    expect(toggleMarket(toggleMarket(toggleMarket([], "CRYPTO"), "FOREX"), "METALS")).toEqual(["FOREX", "METALS", "CRYPTO"]);
    expect(toggleMarket(["FOREX", "METALS"], "FOREX")).toEqual(["METALS"]);
  });

  it("keeps at most six digits of a pasted code", () => {
    expect(codeDigits(" 12-3 a45 6789")).toBe("123456");
    expect(codeDigits("ab")).toBe("");
  });

  it("takes the country from the browser's language only when it is a listed country", () => {
    expect(freshAnswers("de-AT").country).toBe("AT");
    expect(freshAnswers("de").country).toBe("DE");
    expect(freshAnswers("not a locale!").country).toBe("");
  });

  it("tells the last sync as never, just now, minutes, hours, then the date", () => {
    const now = 1_800_000_000;
    const at = (sec: number) => `at ${sec}`;
    expect([undefined, now - 59, now - 60, now - 3599, now - 5400, now - 86_400].map((t) => lastSyncText(t, now, at))).toEqual([
      "never",
      "just now",
      "1 min ago",
      "59 min ago",
      "2 h ago",
      `at ${now - 86_400}`,
    ]);
  });
});
