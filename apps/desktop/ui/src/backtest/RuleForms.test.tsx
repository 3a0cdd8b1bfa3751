import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import { createTerminalStore } from "../terminal/store";
import { mountEachTest, typeInto } from "../terminal/react/testRoot";
import { chartStore } from "../chart";
import { BacktestDisciplineForm, BacktestRiskForm, SAVED_NOTE_MS, type RulesHalfPatch } from "./RuleForms";
import { RuleWarningsBox, RuleWarningsButton } from "./RuleWarnings";
import { normalizeBacktestRules, type BacktestWarnings } from "./rules";

const view = mountEachTest();
const store = () => createTerminalStore(chartStore);
const q = (sel: string) => view.host.querySelector(sel);
const click = (el: Element | null) => {
  act(() => (el as HTMLElement).click());
};

describe("backtest rule forms", () => {
  it("saves the whole risk half, with the switches backtests do not use, and says so for 4 s", async () => {
    vi.useFakeTimers();
    try {
      const rules = normalizeBacktestRules({ risk: { autoFlattenOnBreach: true, newsBufferMinutes: 30 } });
      const saved: RulesHalfPatch[] = [];
      await view.render(store(), <BacktestRiskForm rules={rules} symbol="EURUSD" save={(p) => saved.push(p)} />);
      expect(view.host.textContent).toContain("These rules belong to this EURUSD backtest session only.");
      expect(q('input[name="lossStreakPauseMinutes"]')).toBeNull();
      await typeInto(q('input[name="lossStreakLimit"]') as HTMLInputElement | null, "3");
      expect(q('input[name="lossStreakPauseMinutes"]')).not.toBeNull();
      await typeInto(q('input[name="dailyLossLimitUsd"]') as HTMLInputElement | null, "150");
      click([...view.host.querySelectorAll("button")].find((b) => b.textContent === "Save session rules") ?? null);
      expect(saved).toEqual([{ risk: { ...rules.risk, lossStreakLimit: 3, dailyLossLimitUsd: 150 } }]);
      expect(q('[data-testid="rules-note"]')?.textContent).toBe("Saved for this session. New sessions start with these too.");
      act(() => {
        vi.advanceTimersByTime(SAVED_NOTE_MS);
      });
      expect(q('[data-testid="rules-note"]')?.textContent).toBe("");
    } finally {
      vi.useRealTimers();
    }
  });

  it("speaks of the next session when none runs, and takes the store's rules when they change", async () => {
    const s = store();
    const saved: RulesHalfPatch[] = [];
    const rules = normalizeBacktestRules(null);
    await view.render(s, <BacktestDisciplineForm rules={rules} symbol={null} save={(p) => saved.push(p)} />);
    expect(view.host.textContent).toContain("No backtest session is running. These are the rules your next session starts with. Your live account’s rules are not used in backtest mode.");
    const changed = normalizeBacktestRules({ discipline: { lockTakeProfit: true } });
    await view.render(s, <BacktestDisciplineForm rules={changed} symbol={null} save={(p) => saved.push(p)} />);
    expect((q('input[name="lockTakeProfit"]') as HTMLInputElement | null)?.checked).toBe(true);
    click(q('input[name="noWideningStopLoss"]'));
    click([...view.host.querySelectorAll("button")].find((b) => b.textContent === "Save session rules") ?? null);
    expect(saved).toEqual([{ discipline: { ...changed.discipline, noWideningStopLoss: true } }]);
    expect(q('[data-testid="rules-note"]')?.textContent).toBe("Saved. New sessions start with these.");
  });
});

describe("rule warnings", () => {
  const one: BacktestWarnings = { at: 10, texts: ["Risk Guard: no stop-loss (your rules need one)."] };
  const two: BacktestWarnings = { at: 20, texts: ["Risk Guard: adds to a losing position (averaging down).", "Discipline: widens the stop-loss."] };

  it("hides each display on its own dismissal until newer warnings arrive", async () => {
    const s = store();
    const both = (w: BacktestWarnings | null) => (
      <>
        <RuleWarningsBox warnings={w} />
        <RuleWarningsButton warnings={w} />
      </>
    );
    await view.render(s, both(one));
    const button = q('[data-testid="rule-warnings-button"]');
    expect(button?.textContent).toBe("1 rule warning");
    expect(button?.getAttribute("title")).toBe(`${one.texts[0]}\n\nBacktest mode only warns: the trade went through. Click to dismiss.`);
    click(button);
    expect(q('[data-testid="rule-warnings-button"]')).toBeNull();
    expect(q('[data-testid="rule-warnings"]')?.textContent).toContain("Done, but it breaks this session's rules:");
    await view.render(s, both(two));
    expect(q('[data-testid="rule-warnings-button"]')?.textContent).toBe("2 rule warnings");
    click([...view.host.querySelectorAll("button")].find((b) => b.textContent === "Dismiss rule warnings") ?? null);
    expect(q('[data-testid="rule-warnings"]')).toBeNull();
    expect(q('[data-testid="rule-warnings-button"]')).not.toBeNull();
  });
});
