import { act } from "react";
import { describe, expect, it } from "vitest";
import type { RiskStatus } from "../terminal/protocol";
import { RecordingTransport, accountState, riskStatus, settle } from "../terminal/testing";
import { GUARD_WAITING_BADGE, RiskBadges } from "./Frame";
import { LockBanner } from "./MainArea";
import { mountEachTest } from "../terminal/react/testRoot";
import { createWindowStore } from "./store";

const view = mountEachTest();

const unlocked = riskStatus({ dailyLossLimit: 300 });

async function showBanner(risk: RiskStatus) {
  const store = createWindowStore();
  const transport = new RecordingTransport();
  store.getState().initialize(transport);
  await settle();
  await view.render(store, <LockBanner />);
  await act(async () => {
    transport.push(accountState({ risk }));
    await settle();
  });
}

const text = (id: string) => view.host.querySelector(`[data-testid="${id}"]`)?.textContent ?? null;

describe("Risk Guard banner", () => {
  const notice = "Risk Guard cannot save its state (sqlite error: database or disk is full); new orders are blocked until it can";

  it("shows the Risk Guard's notice whether or not the account is locked", async () => {
    await showBanner({ ...unlocked, notice });
    expect(text("risk-notice")).toBe(notice);
    expect(text("lock-banner")).toBeNull();

    const reason = "Daily loss limit breached: $400.00 / $300.00";
    await showBanner({ ...unlocked, isLocked: true, lockReason: reason, notice });
    expect(text("lock-banner")).toContain(reason);
    expect(text("risk-notice")).toBe(notice);
  });

  it("shows nothing for an unlocked account without a notice", async () => {
    await showBanner(unlocked);
    expect(view.host.textContent).toBe("");
  });
});

describe("Risk Guard badge before the first account update", () => {
  // After a restart the account may still be locked: until MT5 reports, nothing here can say it is not.
  it.each([
    ["with no Expert Advisor connected", false, GUARD_WAITING_BADGE],
    ["with the Expert Advisor connected", true, "Risk Guard Active"],
  ])("%s", async (_, connected, shown) => {
    const store = createWindowStore();
    const transport = new RecordingTransport();
    store.getState().initialize(transport);
    await settle();
    await view.render(store, <RiskBadges />);
    if (connected) {
      await act(async () => {
        transport.push({ type: "BRIDGE_STATUS", mt5Connected: true, eaVersion: "1.0.0", accountLogin: 5001234 });
        await settle();
      });
    }
    expect(text("risk-badge")).toBe(shown);
  });
});
