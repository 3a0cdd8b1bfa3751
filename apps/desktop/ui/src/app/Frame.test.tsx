import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { RiskStatus } from "../terminal/protocol";
import { createTerminalStore } from "../terminal/store";
import { RecordingTransport, settle } from "../terminal/testing";
import { LockBanner } from "./Frame";
import { TerminalStoreContext } from "./storeContext";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;

beforeEach(() => {
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

const unlocked: RiskStatus = {
  dailyLossUsed: 0,
  dailyLossLimit: 300,
  maxLossUsed: 0,
  maxLossLimit: 0,
  isLocked: false,
  permanentLock: false,
  lockReason: null,
  lossStreak: 0,
};

async function showBanner(risk: RiskStatus) {
  const store = createTerminalStore();
  const transport = new RecordingTransport();
  store.getState().initialize(transport);
  await settle();
  act(() => {
    root.render(
      <TerminalStoreContext.Provider value={store}>
        <LockBanner />
      </TerminalStoreContext.Provider>,
    );
  });
  await act(async () => {
    transport.push({ type: "ACCOUNT_STATE", login: 7, serverTime: Math.round(Date.now() / 1000), balance: 1, equity: 1, margin: 0, freeMargin: 1, risk });
    await settle();
  });
}

const text = (id: string) => host.querySelector(`[data-testid="${id}"]`)?.textContent ?? null;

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
    expect(host.textContent).toBe("");
  });
});
