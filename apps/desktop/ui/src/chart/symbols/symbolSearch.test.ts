import { describe, expect, it } from "vitest";
import type { SymbolListItem } from "../../terminal/protocol";
import { marketGroupOf, marketGroupsOf, searchSymbols } from "./symbolSearch";

const item = (name: string, fields: Partial<SymbolListItem> = {}): SymbolListItem => ({
  name,
  description: "",
  path: "",
  visible: false,
  tradeMode: "FULL",
  sessionOpen: true,
  ...fields,
});

describe("market groups", () => {
  it.each([
    [item("EURUSD", { path: "Forex\\Majors\\EURUSD" }), "Forex"],
    [item("XYZ", { path: "Crypto/Alt/XYZ" }), "Crypto"],
    [item("ABC", { path: "CFD\\Oil\\ABC" }), "Energies"],
    [item("SPOIL", { path: "Spoiled\\SPOIL" }), "Other"],
    [item("TSLA", { path: "US\\Tech Stocks\\TSLA" }), "Stocks"],
    [item("US30.cash"), "Indices"],
    [item("XAUUSDm"), "Metals"],
    [item("BTCUSD"), "Crypto"],
    [item("GBPJPY.m"), "Forex"],
    [item("AAPL.US", { description: "Apple Inc" }), "Stocks"],
    [item("SAP.DE", { description: "SAP SE" }), "Stocks"],
    [item("BASE", { description: "Base camp" }), "Other"],
    [item("ZZZ"), "Other"],
  ])("%o is %s", (entry, group) => {
    expect(marketGroupOf(entry)).toBe(group);
  });

  it("tabs: Market Watch first when any entry is visible, then the groups present in display order", () => {
    expect(marketGroupsOf([item("BTCUSD"), item("EURUSD", { visible: true }), item("XAUUSD")])).toEqual(["Market Watch", "Forex", "Metals", "Crypto"]);
    expect(marketGroupsOf([item("ZZZ")])).toEqual(["Other"]);
  });
});

describe("search", () => {
  const catalog = [
    item("EURUSDm"),
    item("EURUSD.m", { visible: true }),
    item("EURUSD"),
    item("EURUSD", { visible: true, description: "second copy" }),
    item("XAUUSD", { description: "Gold vs US Dollar", visible: true }),
    item("GBPUSD", { path: "Forex\\EURUSD crosses\\GBPUSD" }),
  ];

  it("ranks exact names first (Market Watch before others), then prefixes, then descriptions and paths", () => {
    expect(searchSymbols(catalog, " eurusd ", null).map((e) => `${e.name}${e.visible ? "*" : ""}`)).toEqual([
      "EURUSD*",
      "EURUSD",
      "EURUSD.m*",
      "EURUSDm",
      "GBPUSD",
    ]);
    expect(searchSymbols(catalog, "gold", null).map((e) => e.name)).toEqual(["XAUUSD"]);
  });

  it("without a query lists Market Watch first; a tab keeps its own entries", () => {
    expect(searchSymbols(catalog, "", null).slice(0, 3).every((e) => e.visible)).toBe(true);
    expect(searchSymbols(catalog, "", "Market Watch").map((e) => e.name)).toEqual(["EURUSD", "EURUSD.m", "XAUUSD"]);
    expect(searchSymbols(catalog, "", "Metals").map((e) => e.name)).toEqual(["XAUUSD"]);
  });

  it("lists at most 200", () => {
    const many = Array.from({ length: 250 }, (_, i) => item(`SYM${i}`));
    expect(searchSymbols(many, "sym", null)).toHaveLength(200);
  });
});
