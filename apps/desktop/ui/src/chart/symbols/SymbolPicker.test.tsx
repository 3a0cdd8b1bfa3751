import { act } from "react";
import { describe, expect, it } from "vitest";
import { mountEachTest, typeInto } from "../../terminal/react/testRoot";
import type { SymbolListItem } from "../../terminal/protocol";
import { createTerminalStore, type TerminalStore } from "../../terminal/store";
import { chartStore } from "../store";
import { SymbolPicker } from "./SymbolPicker";

const root = mountEachTest();
const item = (name: string, fields: Partial<SymbolListItem> = {}): SymbolListItem => ({ name, description: "", path: "", visible: false, tradeMode: "FULL", sessionOpen: true, ...fields });

async function openPicker(store: TerminalStore): Promise<void> {
  await root.render(store, <SymbolPicker />);
  act(() => {
    root.host.querySelector<HTMLButtonElement>('button[aria-label^="Symbol "]')?.click();
  });
}
const search = () => root.host.querySelector<HTMLInputElement>('[role="combobox"]');
const rows = () => [...root.host.querySelectorAll('[role="option"]')].map((r) => r.textContent);
const status = () => root.host.querySelector('[role="status"]')?.textContent;
const key = (k: string) =>
  act(() => {
    search()?.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true }));
  });

describe("symbol picker", () => {
  it("200 matches read 200+ of the total", async () => {
    const store = createTerminalStore(chartStore);
    store.setState({ symbolCatalog: Array.from({ length: 230 }, (_, i) => item(`SYM${i}`)), symbolCatalogAt: Date.now() });
    await openPicker(store);
    await typeInto(search(), "sym");
    // 200 listed, then the free entry: no instrument is named SYM itself.
    expect(rows()).toHaveLength(201);
    expect(rows().at(-1)).toBe("Open “SYM”Use this exact symbol name");
    expect(status()).toBe("200+ of 230 instruments");
  });

  it("typing a name that nothing matches and Enter opens it upper-cased, first in the recent list", async () => {
    const store = createTerminalStore(chartStore);
    store.setState({ symbolCatalog: [item("EURUSD")], symbolCatalogAt: Date.now(), activeSymbol: "EURUSD" });
    await openPicker(store);
    await typeInto(search(), "xauusd");
    expect(rows()).toEqual(["Open “XAUUSD”Use this exact symbol name"]);
    key("Enter");
    expect(store.getState().activeSymbol).toBe("XAUUSD");
    expect(store.getState().recentSymbols[0]).toBe("XAUUSD");
    expect(root.host.querySelector('[role="dialog"]')).toBeNull();
  });

  it("Arrow Down moves the highlight and Enter opens that row; the recent list shows only without a query", async () => {
    const store = createTerminalStore(chartStore);
    store.setState({ symbolCatalog: [item("EURUSD", { visible: true }), item("GBPUSD", { visible: true }), item("XAUUSD")], symbolCatalogAt: Date.now(), recentSymbols: ["GBPUSD", "NOPE"] });
    await openPicker(store);
    expect([...root.host.querySelectorAll('[aria-label="Recent symbols"] button')].map((b) => b.textContent)).toEqual(["GBPUSD"]);
    await typeInto(search(), "usd");
    expect(root.host.querySelector('[aria-label="Recent symbols"]')).toBeNull();
    key("ArrowDown");
    key("Enter");
    expect(store.getState().activeSymbol).toBe("GBPUSD");
  });

  it.each([
    [{ symbolCatalogLoading: true }, "Loading instruments from MT5…"],
    [{ symbolCatalogError: "MT5 did not send the symbol list." }, "MT5 did not send the symbol list. Meanwhile, type a symbol name to open it."],
    [{ bridgeStatus: { type: "BRIDGE_STATUS" as const, mt5Connected: true, eaVersion: "0.8.0", accountLogin: 1 } }, "No instruments received from MT5. Type a symbol name to open it."],
    [{}, "Connect MT5 to browse instruments. Type a symbol name to open it."],
  ])("an empty catalogue says why: %o", async (state, text) => {
    const store = createTerminalStore(chartStore);
    store.setState(state);
    await openPicker(store);
    expect(status()).toBe(text);
  });
});
