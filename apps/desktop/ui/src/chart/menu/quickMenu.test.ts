import { describe, expect, it } from "vitest";
import { defaultIndicatorConfig } from "../model/indicators/catalog";
import { placeMenu, quickMenuEntries, type QuickMenuEntry, type QuickMenuInput } from "./quickMenu";

const base: QuickMenuInput = {
  symbol: "XAUUSD",
  price: 2000,
  digits: 2,
  replaying: false,
  mt5Connected: true,
  riskLocked: false,
  symbolInfo: { tradeMode: "FULL", sessionOpen: true },
  quote: { bid: 2010, ask: 2010.3 },
  indicators: [],
  hlineShortcut: "Alt+H",
};
const labels = (entries: QuickMenuEntry[]) => entries.map((e) => (e.kind === "separator" ? "—" : `${e.label}${e.disabled ? ` [${e.title ?? ""}]` : ""}`));

describe("quick menu", () => {
  it("below the bid: the buy limit first and the sell stop second", () => {
    expect(labels(quickMenuEntries(base))).toEqual([
      "Add alert on XAUUSD at 2000.00",
      "—",
      "Buy limit XAUUSD @ 2000.00",
      "Sell stop XAUUSD @ 2000.00",
      "—",
      "Draw horizontal line at 2000.00",
      "Copy price 2000.00",
    ]);
    expect(labels(quickMenuEntries({ ...base, price: 2020 })).slice(2, 4)).toEqual(["Sell limit XAUUSD @ 2020.00", "Buy stop XAUUSD @ 2020.00"]);
  });

  it("between bid and ask, or without a quote, there are no order items", () => {
    for (const input of [{ ...base, price: 2010.1 }, { ...base, quote: null }]) {
      expect(labels(quickMenuEntries(input))).toEqual(["Add alert on XAUUSD at 2010.10".replace("2010.10", input.price.toFixed(2)), "—", `Draw horizontal line at ${input.price.toFixed(2)}`, `Copy price ${input.price.toFixed(2)}`]);
    }
  });

  it("the reasons that disable an order item, in order", () => {
    expect(labels(quickMenuEntries({ ...base, mt5Connected: false })).slice(0, 3)).toEqual([
      "Add alert on XAUUSD at 2000.00 [Alerts run in the MT5 EA: connect MT5 first]",
      "—",
      "Buy limit XAUUSD @ 2000.00 [MT5 is not connected]",
    ]);
    expect(labels(quickMenuEntries({ ...base, riskLocked: true }))[2]).toBe("Buy limit XAUUSD @ 2000.00 [Trading is locked by Risk Guard]");
    const longOnly = quickMenuEntries({ ...base, symbolInfo: { tradeMode: "LONG_ONLY", sessionOpen: true } });
    expect(labels(longOnly).slice(2, 4)).toEqual(["Buy limit XAUUSD @ 2000.00", "Sell stop XAUUSD @ 2000.00 [The broker allows only buy orders on this symbol]"]);
    const enabled = quickMenuEntries(base)[2];
    expect(enabled?.kind === "item" && enabled.title).toBe("Draws the order with a stop-loss and take-profit to adjust, then Confirm in the ticket");
  });

  it("during a replay: no alerts, backtest orders enabled without MT5", () => {
    expect(labels(quickMenuEntries({ ...base, replaying: true, mt5Connected: false })).slice(0, 3)).toEqual([
      "—",
      "Backtest buy limit XAUUSD @ 2000.00",
      "Backtest sell stop XAUUSD @ 2000.00",
    ]);
    expect(labels(quickMenuEntries({ ...base, replaying: true, quote: null }))).toEqual(["Draw horizontal line at 2000.00", "Copy price 2000.00"]);
  });

  it("alert items for the first three shown EMA or RSI indicators", () => {
    const emas = [5, 10, 20, 50, 100].map((length, i) => ({ ...defaultIndicatorConfig("EMA", `e${i}`), length }));
    const hidden = { ...defaultIndicatorConfig("RSI", "r"), visible: false };
    const items = labels(quickMenuEntries({ ...base, indicators: [hidden, ...emas] })).filter((l) => l.includes("Add alert on EMA"));
    expect(items).toEqual(["Add alert on EMA 5…", "Add alert on EMA 10…", "Add alert on EMA 20…"]);
  });

  it("stays 4 pixels inside the window", () => {
    expect(placeMenu(1430, 890, { width: 250, height: 200 }, { width: 1440, height: 900 })).toEqual({ left: 1186, top: 696 });
    expect(placeMenu(-10, 2, { width: 250, height: 200 }, { width: 1440, height: 900 })).toEqual({ left: 4, top: 4 });
  });
});
