import { act } from "react";
import { describe, expect, it } from "vitest";
import { disciplineView } from "../terminal/rulesTesting";
import type { TerminalStore } from "../terminal/store";
import { RecordingTransport, accountState, position, settle, symbolInfo } from "../terminal/testing";
import { commandRequestId, type ExecutionAckMessage } from "../terminal/protocol";
import { CloseGateProvider } from "./positions/CloseGate";
import { HistoryTable } from "./positions/HistoryTable";
import { PendingTable } from "./positions/PendingTable";
import { PendingTools } from "./positions/PendingTools";
import { PositionsTable } from "./positions/PositionsTable";
import { PositionsTools } from "./positions/PositionsTools";
import { mountEachTest } from "../terminal/react/testRoot";
import { createWindowStore } from "./store";

const view = mountEachTest();
let store: TerminalStore;
let transport: RecordingTransport;

async function render(confirmManualClose: boolean) {
  store = createWindowStore();
  transport = new RecordingTransport();
  store.getState().initialize(transport);
  await settle();
  transport.push({ type: "BRIDGE_STATUS", mt5Connected: true, eaVersion: "1.0.0", accountLogin: 7 });
  transport.push(symbolInfo());
  transport.push({ type: "POSITIONS", items: [position({ ticket: 5, volume: 0.2 })] });
  transport.push({
    type: "PENDING_ORDERS",
    items: [{ ticket: 9, symbol: "XAUUSD", action: "LIMIT", side: "BUY", volume: 0.1, price: 90, sl: 0, tp: 0, setupTime: 0 }],
  });
  store.setState({ disciplineRules: disciplineView({ confirmManualClose }) });
  transport.clear();
  await view.render(
    store,
    <CloseGateProvider>
      <div data-testid="positions-tools">
        <PositionsTools />
      </div>
      <PositionsTable />
      <div data-testid="pending-tools">
        <PendingTools />
      </div>
      <PendingTable />
      <HistoryTable />
    </CloseGateProvider>,
  );
}

function button(name: string, within: ParentNode = view.host): HTMLButtonElement {
  const found = [...within.querySelectorAll("button")].find((b) => b.getAttribute("aria-label") === name || b.textContent === name);
  if (!found) throw new Error(`no button "${name}"`);
  return found;
}

function dialog(): HTMLElement {
  const el = view.host.querySelector<HTMLElement>('[role="dialog"]');
  if (!el) throw new Error("no dialog");
  return el;
}

async function click(name: string, within?: ParentNode) {
  await act(async () => {
    button(name, within).click();
    await settle();
  });
}

describe("the close gate on screen", () => {
  it("without the discipline rule a single close goes at once", async () => {
    await render(false);
    await click("Close #5");
    expect(view.host.querySelector('[role="dialog"]')).toBeNull();
    expect(transport.sentOfType("CLOSE_POSITION")).toMatchObject([{ ticket: 5, volume: 0 }]);
  });

  it("with the rule the close waits for a reason and carries it", async () => {
    await render(true);
    await click("Close half of #5");
    expect(dialog().getAttribute("aria-label")).toBe("Why are you closing half of #5?");
    expect(button("Close half of #5", dialog()).disabled).toBe(true);
    expect(transport.sent).toEqual([]);
    await click("News coming up", dialog());
    await click("Close half of #5", dialog());
    expect(view.host.querySelector('[role="dialog"]')).toBeNull();
    expect(transport.sentOfType("CLOSE_POSITION")).toMatchObject([{ ticket: 5, volume: 0.1, reason: "News coming up" }]);
  });

  it("keeping the trade open sends nothing, and cancelling an order never asks", async () => {
    await render(true);
    await click("Close #5");
    await click("Keep it open", dialog());
    expect(view.host.querySelector('[role="dialog"]')).toBeNull();
    await click("Cancel #9");
    expect(transport.sent).toMatchObject([{ type: "CANCEL_ORDER", ticket: 9 }]);
  });
});

/** The Expert Advisor's answer to the last command sent. */
async function answer(overrides: Partial<ExecutionAckMessage> = {}) {
  const last = transport.sent[transport.sent.length - 1];
  const requestId = last === undefined ? undefined : commandRequestId(last);
  if (requestId === undefined) throw new Error("nothing was sent");
  await act(async () => {
    transport.push({ type: "EXECUTION_ACK", requestId, success: true, retcode: 10009, orderTicket: null, dealTicket: null, errorMessage: null, ...overrides });
    await settle();
  });
}

function text(testId: string): string {
  return view.host.querySelector(`[data-testid="${testId}"]`)?.textContent ?? "";
}

async function push(message: Parameters<RecordingTransport["push"]>[0]) {
  await act(async () => {
    transport.push(message);
    await settle();
  });
}

describe("outcomes beside what sent them", () => {
  it("a close, a cancel and Flatten All each answer where they were pressed, and nowhere else", async () => {
    await render(false);
    await click("Close half of #5");
    await answer();
    expect(text("position-5")).toContain("Closed 0.10 lots of #5");
    await click("Cancel #9");
    await answer({ success: false, retcode: 10018 });
    expect(text("order-9")).toContain("Rejected: Market is closed");
    expect(text("position-5")).toContain("Closed 0.10 lots of #5");
    expect(text("positions-tools")).toBe("Flatten All");
    await click("Flatten All");
    await answer();
    expect(text("positions-tools")).toBe("All positions closed and 1 pending order cancelledFlatten All");
  });

  it("a close that took its row away answers beside the tab's tools, as does a cancel", async () => {
    await render(false);
    await click("Close #5");
    await answer();
    await click("Cancel #9");
    await answer();
    await push({ type: "POSITIONS", items: [] });
    await push({ type: "PENDING_ORDERS", items: [] });
    expect(text("positions-tools")).toBe("Closed #5");
    expect(text("pending-tools")).toBe("Cancelled #9");
  });

  it("a refusal by the program comes back to the row of the command", async () => {
    await render(false);
    transport.failWith = "Risk Guard blocks removing the stop-loss";
    await click("Break-even #5");
    expect(text("position-5")).toContain("Rejected: Risk Guard blocks removing the stop-loss");
  });
});

describe("while the Expert Advisor is away", () => {
  it("positions read as stale and every tool is off with the reason", async () => {
    await render(false);
    await push({ type: "BRIDGE_STATUS", mt5Connected: false, eaVersion: null, accountLogin: null });
    expect(text("positions-offline")).toBe("MT5 BridgeEA is not connected: prices and profits are the last ones received.");
    expect(view.host.querySelector('[data-testid="positions-table"]')?.getAttribute("data-stale")).toBe("true");
    for (const name of ["Break-even #5", "Book R:R #5", "Close half of #5", "Close #5", "Edit #5", "Cancel #9", "Flatten All"]) {
      expect([name, button(name).disabled, button(name).title]).toEqual([name, true, "MT5 BridgeEA is not connected"]);
    }
    await push({ type: "BRIDGE_STATUS", mt5Connected: true, eaVersion: "1.0.0", accountLogin: 7 });
    expect(button("Close #5").disabled).toBe(false);
    expect(view.host.querySelector('[data-testid="positions-offline"]')).toBeNull();
  });
});

describe("history times", () => {
  it("are broker-clock seconds shown in UTC, the broker's offset taken off", async () => {
    await render(false);
    // A server clock two hours ahead of this machine's.
    await push(accountState({ serverTime: Math.round(Date.now() / 1000) + 7_200 }));
    const open = Date.UTC(2026, 11, 31, 9, 5) / 1000 + 7_200;
    const deal = {
      dealTicket: 3, positionId: 1, symbol: "XAUUSD", side: "BUY", volume: 0.1, openPrice: 1, closePrice: 2, sl: 0, initialSl: 0, tp: 0,
      commission: 0, swap: 0, netProfit: 1, balanceAfter: 0, openTime: open, closeTime: open + 3_600,
    } as const;
    store.setState({ tradeHistory: [deal] });
    await act(async () => settle());
    const cells = [...(view.host.querySelector('[data-testid="history-table"] tbody tr')?.querySelectorAll("td") ?? [])].map((td) => td.textContent);
    expect(cells.slice(6, 8)).toEqual(["2026-12-31 09:05", "2026-12-31 10:05"]);
  });
});
