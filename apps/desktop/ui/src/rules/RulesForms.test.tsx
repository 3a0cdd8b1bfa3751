// The two rules forms on a scripted facade: what they start with, load and send, the line under
// Save, the fields that come and go, the max-drawdown reset block and the reload on a new account.
import { act } from "react";
import { describe, expect, it } from "vitest";
import { mountEachTest, typeInto } from "../terminal/react/testRoot";
import { chartStore } from "../chart";
import { createTerminalStore, type TerminalStore } from "../terminal/store";
import { RecordingTransport, accountState, riskStatus, settle } from "../terminal/testing";
import type { CloudFacade } from "../terminal/cloudFacade";
import { DisciplineForm } from "./DisciplineForm";
import type { DisciplineRules, RiskRules, RiskRulesView, RulesView } from "../terminal/rulesRecords";
import { RiskRulesForm } from "./RiskRulesForm";
import { disciplineView, fakeCloud, riskView } from "../terminal/rulesTesting";

const view = mountEachTest();
let store: TerminalStore;
let transport: RecordingTransport;

async function show(cloud: CloudFacade, form: "risk" | "discipline") {
  store = createTerminalStore(chartStore);
  transport = new RecordingTransport();
  store.getState().initialize(transport, { chart: false, cloud });
  await settle();
  await view.render(store, form === "risk" ? <RiskRulesForm /> : <DisciplineForm />);
}

/** Answers that the test releases by hand, so what shows before an answer can be seen. */
class Gate<T> {
  private waiting: ((value: T) => void)[] = [];
  call = (): Promise<T> => new Promise<T>((ok) => this.waiting.push(ok));
  async open(value: T) {
    await act(async () => {
      for (const ok of this.waiting.splice(0)) ok(value);
      await settle();
    });
  }
}

function field(label: string): HTMLInputElement {
  const found = [...view.host.querySelectorAll("label")].find((l) => l.textContent.startsWith(label));
  const input = found?.querySelector("input");
  if (!input) throw new Error(`no field "${label}"`);
  return input;
}
function labels(): string[] {
  return [...view.host.querySelectorAll(".rules-label")].map((l) => l.textContent);
}
function button(text: string): HTMLButtonElement {
  const found = [...view.host.querySelectorAll("button")].find((b) => b.textContent === text);
  if (!found) throw new Error(`no button "${text}"`);
  return found;
}
function text(testId: string): string | null {
  return view.host.querySelector(`[data-testid="${testId}"]`)?.textContent ?? null;
}
const type = typeInto;
async function click(el: HTMLElement) {
  await act(async () => {
    el.click();
    await settle();
  });
}

describe("the Risk Guard Rules form", () => {
  it("shows its start values, keeps Save off until the view is read, then shows and sends the view's rules", async () => {
    const load = new Gate<RiskRulesView>();
    const sent: [RiskRules, number | null][] = [];
    await show(
      fakeCloud({
        getRiskRules: load.call,
        getDisciplineRules: () => new Promise(() => undefined),
        updateRiskRules: (rules, account) => {
          sent.push([rules, account]);
          return Promise.resolve(riskView(rules, { accountLogin: null }));
        },
      }),
      "risk",
    );
    expect([field("Daily Loss Limit (USD)").value, field("Max Drawdown Limit (USD)").value, field("Max Risk / Trade (%)").value]).toEqual(["300", "800", "2"]);
    expect([field("Auto-flatten on breach").checked, field("Require stop-loss on every trade").checked, field("Block adding").checked]).toEqual([true, true, false]);
    expect(labels()).not.toContain("Pause Length (minutes)");
    expect(button("Save Risk Rules").disabled).toBe(true);

    await load.open(riskView({ dailyLossLimitUsd: 150, requireStopLoss: false, newsFilterEnabled: true, newsBufferMinutes: 25 }, { accountLogin: null }));
    expect(text("rules-account")).toBe(
      "No MT5 account connected: these are your default rules, used by every MT5 account that has no rules of its own yet.",
    );
    expect(field("Daily Loss Limit (USD)").value).toBe("150");
    expect(field("Require stop-loss on every trade").checked).toBe(false);
    expect(button("Save Risk Rules").disabled).toBe(false);

    // An emptied field counts as 0; the hidden news settings go back as they were read.
    await type(field("Max Drawdown Limit (USD)"), "");
    await type(field("Pause After Losses In A Row"), "3");
    expect(labels()).toContain("Pause Length (minutes)");
    await click(button("Save Risk Rules"));
    expect(sent).toEqual([
      [
        { ...riskView().rules, dailyLossLimitUsd: 150, maxLossLimitUsd: 0, requireStopLoss: false, lossStreakLimit: 3, newsFilterEnabled: true, newsBufferMinutes: 25 },
        null,
      ],
    ]);
    expect(text("rules-note")).toBe("Saved to the local Risk Guard as your default rules. In effect now.");
    expect(store.getState().riskRules?.rules.lossStreakLimit).toBe(3);
  });

  it("after a looser save keeps the looser values, and the pending note comes back with the next load", async () => {
    const inForce = riskView({ dailyLossLimitUsd: 300 }, { accountLogin: 5001 });
    let pending: RiskRules | null = null;
    await show(
      fakeCloud({
        getRiskRules: () => Promise.resolve({ ...inForce, pendingRules: pending }),
        getDisciplineRules: () => Promise.resolve(disciplineView()),
        updateRiskRules: (rules) => {
          pending = rules;
          return Promise.resolve({ ...inForce, pendingRules: rules });
        },
      }),
      "risk",
    );
    await act(async () => {
      transport.push({ type: "BRIDGE_STATUS", mt5Connected: true, eaVersion: "1.0.0", accountLogin: 5001 });
      await settle();
    });
    expect(text("rules-account")).toBe("Rules for MT5 account #5001. Each MT5 account keeps its own rules.");
    expect(text("rules-note")).toBe("");
    await type(field("Daily Loss Limit (USD)"), "500");
    await click(button("Save Risk Rules"));
    expect(text("rules-note")).toBe("Saved to the local Risk Guard for MT5 #5001. Tighter limits apply now; looser ones apply at 00:00 broker server time.");
    expect(field("Daily Loss Limit (USD)").value).toBe("500");
    expect(store.getState().riskRules?.rules.dailyLossLimitUsd).toBe(300);
    // Beside the looser field, and only there: the value that still holds today.
    const held = () => [...view.host.querySelectorAll("[data-testid=rules-held]")].map((el) => [el.closest("label")?.querySelector(".rules-label")?.textContent, el.textContent]);
    expect(held()).toEqual([["Daily Loss Limit (USD)", "300 is in force until 00:00 broker server time"]]);

    // Another account and back: each load clears the message, and the pending rules are what is edited.
    for (const login of [6002, 5001]) {
      await act(async () => {
        transport.push({ type: "BRIDGE_STATUS", mt5Connected: true, eaVersion: "1.0.0", accountLogin: login });
        await settle();
      });
    }
    expect(text("rules-note")).toBe("Looser rules are pending and apply at 00:00 broker server time.");
    expect(field("Daily Loss Limit (USD)").value).toBe("500");
    expect(held()).toHaveLength(1);
  });

  it("shows a refused save's text, and nothing for a failed load", async () => {
    await show(
      fakeCloud({
        getRiskRules: () => Promise.reject(new Error("Command get_risk_rules not found")),
        getDisciplineRules: () => Promise.resolve(disciplineView()),
      }),
      "risk",
    );
    expect(text("rules-note")).toBe("");
    expect(button("Save Risk Rules").disabled).toBe(true);

    await show(
      fakeCloud({
        getRiskRules: () => Promise.resolve(riskView()),
        getDisciplineRules: () => Promise.resolve(disciplineView()),
        updateRiskRules: () => Promise.reject(new Error("The MT5 account changed while saving. Check the rules shown and save again.")),
      }),
      "risk",
    );
    await click(button("Save Risk Rules"));
    expect(text("rules-note")).toBe("The MT5 account changed while saving. Check the rules shown and save again.");
  });

  it("offers the max-drawdown reset only while the lock is on, and only for RESET typed exactly", async () => {
    let resets = 0;
    let refusal: string | null = "Close all open positions before resetting the max-drawdown lock";
    await show(
      fakeCloud({
        getRiskRules: () => Promise.resolve(riskView()),
        getDisciplineRules: () => Promise.resolve(disciplineView()),
        resetMaxDrawdownLock: () => {
          resets++;
          return refusal === null ? Promise.resolve() : Promise.reject(new Error(refusal));
        },
      }),
      "risk",
    );
    expect(text("reset-lock")).toBeNull();
    const lock = riskStatus({ isLocked: true, permanentLock: true, lockReason: "Max drawdown breached: $900.00 / $800.00" });
    await act(async () => {
      transport.push(accountState({ risk: lock }));
      await settle();
    });
    const box = view.host.querySelector<HTMLInputElement>("input[placeholder='Type RESET']");
    if (!box) throw new Error("no reset field");
    await type(box, "reset");
    expect(button("Reset lock").disabled).toBe(true);
    await type(box, "RESET");
    expect(button("Reset lock").disabled).toBe(false);
    await click(button("Reset lock"));
    expect(text("reset-note")).toBe("Close all open positions before resetting the max-drawdown lock");
    expect(box.value).toBe("RESET");

    refusal = null;
    await click(button("Reset lock"));
    expect([resets, box.value, text("reset-note")]).toEqual([2, "", "Lock cleared. Drawdown is now measured from current equity."]);
    // The lock gone, the block stays while its message shows.
    await act(async () => {
      transport.push(accountState({ risk: riskStatus() }));
      await settle();
    });
    expect(text("reset-note")).toBe("Lock cleared. Drawdown is now measured from current equity.");
    expect(button("Reset lock").disabled).toBe(true);
  });
});

describe("the Discipline form", () => {
  it("hides the trailing and breakeven fields by mode, sends them as they are, and says where the rules went", async () => {
    const sent: DisciplineRules[] = [];
    await show(
      fakeCloud({
        getRiskRules: () => Promise.resolve(riskView()),
        getDisciplineRules: () => Promise.resolve(disciplineView({ stopLossMode: "afterProgress", trailAfterPct: 40, breakevenAtR: 1.5 })),
        updateDisciplineRules: (rules) => {
          sent.push(rules);
          return Promise.resolve(disciplineView(rules, { pendingRules: rules }));
        },
      }),
      "discipline",
    );
    expect(view.host.textContent).toContain("Stricter rules apply at once; looser ones wait until 00:00 broker time");
    expect(labels()).toEqual(["Start trailing after (% of the way to TP)", "Allow breakeven once the trade is up (R)", "Max trades per day (0 = no limit)"]);
    const radio = (label: string) => field(label);
    await click(radio("Keep it where I set it"));
    expect(labels()).toEqual(["Allow breakeven once the trade is up (R)", "Max trades per day (0 = no limit)"]);
    await click(radio("Move it whenever I like"));
    expect(labels()).toEqual(["Max trades per day (0 = no limit)"]);
    await click(field("Ask me for a reason"));
    await type(field("Max trades per day"), "4");
    await click(button("Save Discipline Rules"));
    expect(sent).toEqual([
      { stopLossMode: "free", breakevenAtR: 1.5, trailAfterPct: 40, noWideningStopLoss: false, lockTakeProfit: false, confirmManualClose: true, maxTradesPerDay: 4 },
    ]);
    expect(text("rules-note")).toBe("Saved to the bridge for MT5 #7. Stricter rules apply now; looser ones apply at 00:00 broker server time.");
    expect(store.getState().disciplineRules?.rules.confirmManualClose).toBe(true);
  });

  it("shows a failed load's text and the program's refusal of invalid rules", async () => {
    let load: Promise<RulesView<DisciplineRules>> = Promise.reject(new Error("Command get_discipline_rules not found"));
    load.catch(() => undefined);
    await show(
      fakeCloud({
        getRiskRules: () => Promise.resolve(riskView()),
        getDisciplineRules: () => load,
        updateDisciplineRules: () => Promise.reject(new Error("Max trades per day must be between 0 and 100")),
      }),
      "discipline",
    );
    expect(text("rules-note")).toBe("Command get_discipline_rules not found");
    expect(button("Save Discipline Rules").disabled).toBe(true);

    load = Promise.resolve(disciplineView({}, { accountLogin: 8 }));
    await act(async () => {
      transport.push({ type: "BRIDGE_STATUS", mt5Connected: true, eaVersion: "1.0.0", accountLogin: 8 });
      await settle();
    });
    expect(text("rules-note")).toBe("");
    await type(field("Max trades per day"), "101");
    await click(button("Save Discipline Rules"));
    expect(text("rules-note")).toBe("Max trades per day must be between 0 and 100");
  });
});
