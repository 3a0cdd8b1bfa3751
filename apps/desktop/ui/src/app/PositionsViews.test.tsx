import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { createTerminalStore, type TerminalStore } from "../terminal/store";
import { RecordingTransport, position, settle, symbolInfo } from "../terminal/testing";
import { CloseGateProvider, PendingTable, PositionsTable } from "./PositionsViews";
import { TerminalStoreContext } from "./storeContext";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;
let store: TerminalStore;
let transport: RecordingTransport;

async function render(confirmManualClose: boolean) {
  store = createTerminalStore();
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
  store.setState({ disciplineRules: { confirmManualClose } });
  transport.clear();
  await act(async () => {
    root.render(
      <TerminalStoreContext.Provider value={store}>
        <CloseGateProvider>
          <PositionsTable />
          <PendingTable />
        </CloseGateProvider>
      </TerminalStoreContext.Provider>,
    );
    await settle();
  });
}

function button(name: string, within: ParentNode = host): HTMLButtonElement {
  const found = [...within.querySelectorAll("button")].find((b) => b.getAttribute("aria-label") === name || b.textContent === name);
  if (!found) throw new Error(`no button "${name}"`);
  return found;
}

function dialog(): HTMLElement {
  const el = host.querySelector<HTMLElement>('[role="dialog"]');
  if (!el) throw new Error("no dialog");
  return el;
}

async function click(name: string, within?: ParentNode) {
  await act(async () => {
    button(name, within).click();
    await settle();
  });
}

beforeEach(() => {
  localStorage.clear();
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
  store.getState().dispose();
});

describe("the close gate on screen", () => {
  it("without the discipline rule a single close goes at once", async () => {
    await render(false);
    await click("Close #5");
    expect(host.querySelector('[role="dialog"]')).toBeNull();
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
    expect(host.querySelector('[role="dialog"]')).toBeNull();
    expect(transport.sentOfType("CLOSE_POSITION")).toMatchObject([{ ticket: 5, volume: 0.1, reason: "News coming up" }]);
  });

  it("keeping the trade open sends nothing, and cancelling an order never asks", async () => {
    await render(true);
    await click("Close #5");
    await click("Keep it open", dialog());
    expect(host.querySelector('[role="dialog"]')).toBeNull();
    await click("Cancel #9");
    expect(transport.sent).toMatchObject([{ type: "CANCEL_ORDER", ticket: 9 }]);
  });
});
