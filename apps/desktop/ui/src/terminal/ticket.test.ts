import { describe, expect, it } from "vitest";
import type { StagedOrder } from "./store";
import { symbolInfo } from "./testing";
import {
  RISK_NEEDS_STOP_TEXT,
  VOLUME_FORMAT_TEXT,
  ZERO_VOLUME_TEXT,
  applyDraft,
  calculatedVolumeText,
  changeStagedType,
  confirmStaged,
  effectiveTicketForm,
  levelHint,
  lotsCheck,
  oneClickOrder,
  priceFromText,
  priceSeed,
  refusalNotice,
  rewardRiskText,
  sanitizePriceText,
  stageOrderFromTicket,
  stepPrice,
  ticketContract,
  ticketVolume,
  volumeError,
  type VolumeInputs,
} from "./ticket";

const gold = symbolInfo(); // 2 digits, tick size 0.01, tick value 1: $100 per 1.00 per lot
const quote = { bid: 2000, ask: 2000.2 };

function volumeInputs(overrides: Partial<VolumeInputs>): VolumeInputs {
  return {
    form: "REGULAR",
    sizing: "LOTS",
    lotsText: "0.10",
    riskText: "1.0",
    equity: 10_000,
    info: gold,
    side: "BUY",
    action: "MARKET",
    entry: 0,
    sl: 0,
    quote,
    ...overrides,
  };
}

function staged(overrides: Partial<StagedOrder> = {}): StagedOrder {
  return { symbol: "XAUUSD", side: "BUY", action: "MARKET", entry: 0, sl: 1995, tp: 2010, volume: 0.1, ...overrides };
}

describe("ticket volume", () => {
  it.each([
    ["lots as typed", { lotsText: "0.25" }, 0.25],
    ["a comma is a decimal point", { lotsText: "0,3" }, 0.3],
    ["lots that are not a positive number", { lotsText: "-1" }, 0],
    ["one-click ignores the risk mode", { form: "ONE_CLICK", sizing: "RISK_PCT", lotsText: "0.5" }, 0.5],
    // 1% of 10,000 = 100 at risk; buy at the ask 2000.2 with the stop at 1995.2 loses $500 per lot.
    ["risk in percent from the ask", { sizing: "RISK_PCT", riskText: "1", sl: 1995.2 }, 0.2],
    ["risk in dollars from a pending entry", { sizing: "RISK_USD", riskText: "50", action: "LIMIT", entry: 1990, sl: 1980 }, 0.05],
    ["risk without a stop-loss", { sizing: "RISK_PCT", sl: 0 }, 0],
    ["risk before the first account state", { sizing: "RISK_PCT", equity: 0, sl: 1995 }, 0],
    ["risk without contract data", { sizing: "RISK_USD", info: null, sl: 1995 }, 0],
    ["a market order by risk without a quote", { sizing: "RISK_USD", quote: null, sl: 1995 }, 0],
  ] as const)("%s", (_name, overrides, expected) => {
    expect(ticketVolume(volumeInputs(overrides))).toBe(expected);
  });

  // Lots must be a plain decimal on the symbol's grid before anything is staged or sent.
  it.each([
    ["0.10", gold, { volume: 0.1, error: null }],
    ["0,25", gold, { volume: 0.25, error: null }],
    [" 2 ", gold, { volume: 2, error: null }],
    [".5", gold, { volume: 0.5, error: null }],
    ["", gold, { volume: 0, error: ZERO_VOLUME_TEXT }],
    ["0", gold, { volume: 0, error: ZERO_VOLUME_TEXT }],
    ["-1", gold, { volume: 0, error: ZERO_VOLUME_TEXT }],
    ["abc", gold, { volume: 0, error: VOLUME_FORMAT_TEXT }],
    ["1e3", gold, { volume: 0, error: VOLUME_FORMAT_TEXT }],
    ["Infinity", gold, { volume: 0, error: VOLUME_FORMAT_TEXT }],
    ["0x10", gold, { volume: 0, error: VOLUME_FORMAT_TEXT }],
    ["1.2.3", gold, { volume: 0, error: VOLUME_FORMAT_TEXT }],
    ["0.001", gold, { volume: 0, error: "Lots must be at least 0.01, in steps of 0.01." }],
    ["101", gold, { volume: 0, error: "Lots must be at most 100." }],
    ["0.001", null, { volume: 0.001, error: null }],
  ] as const)("lots %j", (text, grid, expected) => {
    expect(lotsCheck(text, grid)).toEqual(expected);
  });

  it("lots that are no volume give 0 and their reason; risk modes size the volume themselves", () => {
    expect(ticketVolume(volumeInputs({ lotsText: "0.001" }))).toBe(0);
    expect(ticketVolume(volumeInputs({ form: "ONE_CLICK", lotsText: "1e3" }))).toBe(0);
    expect(ticketVolume(volumeInputs({ sizing: "RISK_PCT", riskText: "1e1", sl: 1995.2 }))).toBe(0);
    expect(volumeError({ form: "REGULAR", sizing: "LOTS", lotsText: "abc", info: gold })).toBe(VOLUME_FORMAT_TEXT);
    expect(volumeError({ form: "REGULAR", sizing: "RISK_PCT", lotsText: "abc", info: gold })).toBeNull();
    expect(volumeError({ form: "ONE_CLICK", sizing: "RISK_PCT", lotsText: "-1", info: gold })).toBe(ZERO_VOLUME_TEXT);
  });

  it("names the missing stop in the calculated volume", () => {
    expect(calculatedVolumeText(0, 0)).toBe("Calculated Volume: 0.00 lots (set a stop-loss)");
    expect(calculatedVolumeText(0.2, 1995)).toBe("Calculated Volume: 0.20 lots");
  });
});

describe("ticket validation", () => {
  it("joins side refusals, or gives the one text both share", () => {
    expect(refusalNotice("Market closed", "Market closed")).toBe("Market closed");
    expect(refusalNotice("The broker allows only buy orders on this symbol", null)).toBe(
      "Sell: The broker allows only buy orders on this symbol",
    );
    expect(refusalNotice("a", "b")).toBe("Sell: a · Buy: b");
    expect(refusalNotice(null, null)).toBeNull();
  });

  it.each([
    ["a refused side", staged(), "Market closed", quote, "LOTS", "Market closed"],
    ["a sell limit at the bid", staged({ side: "SELL", action: "LIMIT", entry: 2000, sl: 2010, tp: 1990 }), null, quote, "LOTS", "SELL LIMIT entry must be above the current bid"],
    ["a stop above a buy", staged({ sl: 2001 }), null, quote, "LOTS", "Stop-loss must be below the market price"],
    ["volume 0 in lots mode", staged({ volume: 0 }), null, quote, "LOTS", ZERO_VOLUME_TEXT],
    ["volume 0 when sizing by risk", staged({ volume: 0, sl: 0 }), null, quote, "RISK_PCT", RISK_NEEDS_STOP_TEXT],
  ] as const)("confirm refuses %s", (_name, order, refusal, q, sizing, text) => {
    expect(confirmStaged(order, refusal, q, sizing)).toEqual({ error: text });
  });

  it("confirm sends the staged order with the ticket's comment and a 0 price for market", () => {
    const result = confirmStaged(staged(), null, quote, "LOTS");
    expect(result).toMatchObject({
      command: { type: "ORDER_SEND", symbol: "XAUUSD", side: "BUY", action: "MARKET", price: 0, sl: 1995, tp: 2010, volume: 0.1, comment: "Varnello" },
    });
    expect("command" in result && result.command.requestId).toMatch(/^ord_\d+$/);
    const limit = confirmStaged(staged({ action: "LIMIT", entry: 1990, sl: 1985, tp: 2000 }), null, quote, "LOTS");
    expect(limit).toMatchObject({ command: { action: "LIMIT", price: 1990 } });
  });

  it("confirm and one-click refuse lots that are no volume", () => {
    expect(confirmStaged(staged(), null, quote, "LOTS", VOLUME_FORMAT_TEXT)).toEqual({ error: VOLUME_FORMAT_TEXT });
    expect(oneClickOrder("XAUUSD", "BUY", 0, null, VOLUME_FORMAT_TEXT)).toEqual({ error: VOLUME_FORMAT_TEXT });
  });

  it("one-click sends a market order without stops, or refuses", () => {
    expect(oneClickOrder("XAUUSD", "SELL", 0, null)).toEqual({ error: ZERO_VOLUME_TEXT });
    expect(oneClickOrder("XAUUSD", "SELL", 1, "Market closed")).toEqual({ error: "Market closed" });
    expect(oneClickOrder("XAUUSD", "SELL", 1, null)).toMatchObject({ command: { action: "MARKET", price: 0, sl: 0, tp: 0, volume: 1 } });
  });

  it("keeps the regular form while every trade needs a stop-loss", () => {
    expect(effectiveTicketForm("ONE_CLICK", true)).toBe("REGULAR");
    expect(effectiveTicketForm("ONE_CLICK", false)).toBe("ONE_CLICK");
  });
});

describe("staging", () => {
  const base = { symbol: "XAUUSD", quote, distance: 5, typedEntry: 0, typedSl: 0, typedTp: 0, volume: 0.1, digits: 2, backtest: false };

  it("needs a price", () => {
    expect(stageOrderFromTicket({ ...base, side: "BUY", action: "MARKET", quote: null })).toEqual({ error: "No live price for XAUUSD yet." });
    expect(stageOrderFromTicket({ ...base, side: "BUY", action: "MARKET", quote: null, backtest: true })).toEqual({
      error: "The backtest has no XAUUSD price yet.",
    });
  });

  it.each([
    ["a market buy: stops around the ask", "BUY", "MARKET", {}, { entry: 0, sl: 1995.2, tp: 2010.2 }],
    ["a buy limit one distance below the ask", "BUY", "LIMIT", {}, { entry: 1995.2, sl: 1990.2, tp: 2005.2 }],
    ["a sell stop one distance below the bid", "SELL", "STOP", {}, { entry: 1995, sl: 2000, tp: 1985 }],
    ["typed levels win", "SELL", "LIMIT", { typedEntry: 2003, typedSl: 2008, typedTp: 1990 }, { entry: 2003, sl: 2008, tp: 1990 }],
  ] as const)("%s", (_name, side, action, typed, expected) => {
    expect(stageOrderFromTicket({ ...base, ...typed, side, action })).toEqual({
      order: { symbol: "XAUUSD", side, action, volume: 0.1, ...expected },
    });
  });

  it("switching a staged market order to a limit moves entry and both stops by the same distance", () => {
    const moved = changeStagedType(staged({ sl: 1995.2, tp: 2010.2 }), "LIMIT", quote, 5, 2);
    expect(moved).toEqual(staged({ action: "LIMIT", entry: 1995.2, sl: 1990.2, tp: 2005.2 }));
    expect(changeStagedType(staged(), "STOP", null, 5, 2)).toEqual(staged({ action: "STOP" }));
  });

  it("shows money at the levels and the reward to risk", () => {
    const order = staged({ sl: 1995.2, tp: 2010.2, volume: 0.2 });
    expect(levelHint(order, 2000.2, 1995.2, gold, 10_000)).toBe("-$100.00 (-1.00%)");
    expect(levelHint(order, 2000.2, 2010.2, gold, 0)).toBe("+$200.00");
    expect(rewardRiskText(order, 2000.2, gold)).toBe("Reward : risk 2.00 : 1");
    expect(rewardRiskText({ ...order, sl: 0 }, 2000.2, gold)).toBeNull();
  });

  it("a staged draft becomes a pending order with default stops; others fill the form", () => {
    const draft = { symbol: "XAUUSD", action: "LIMIT", side: "SELL", entryPrice: 2010.123, sl: 2020, tp: 1990, sourceDrawingId: "d", nonce: 1 } as const;
    expect(applyDraft({ ...draft, stage: true }, 4, 2, 0.3)).toEqual({
      staged: { symbol: "XAUUSD", side: "SELL", action: "LIMIT", entry: 2010.12, sl: 2014.12, tp: 2002.12, volume: 0.3 },
      fill: null,
    });
    expect(applyDraft({ ...draft, action: "MARKET", stage: true }, 4, 2, 0.3)).toEqual({
      staged: null,
      fill: { action: "MARKET", entry: 0, sl: 2020, tp: 1990 },
    });
  });
});

describe("price fields", () => {
  it("accept digits and one decimal point, a comma counting as one", () => {
    expect(sanitizePriceText("2001,5")).toBe("2001.5");
    expect(sanitizePriceText("20a")).toBeNull();
    expect(sanitizePriceText("1.2.3")).toBeNull();
    expect(priceFromText("")).toBe(0);
    expect(priceFromText("0")).toBeNull();
    expect(priceFromText("12.5")).toBe(12.5);
  });

  it.each([
    ["up one step", 2000, 1, 1, 2000.1],
    ["down ten steps with Shift", 2000, -1, 10, 1999],
    ["from 0 the first step lands on the seed", 0, 1, 1, 2000.1],
    ["never below one price step", 0.15, -1, 10, 0.1],
  ] as const)("%s", (_name, value, direction, steps, expected) => {
    expect(stepPrice(value, direction, steps, 0.1, 2000.1, 2)).toBe(expected);
  });

  it("without a seed nothing moves; the seed is the staged side's price, else the mid", () => {
    expect(stepPrice(0, 1, 1, 0.1, null, 2)).toBeNull();
    expect(priceSeed(quote, "BUY", 2)).toBe(2000.2);
    expect(priceSeed(quote, null, 2)).toBe(2000.1);
    expect(priceSeed(null, null, 2)).toBeNull();
  });

  it("falls back to 2 digits for gold and 5 elsewhere before contract data arrives", () => {
    expect(ticketContract("XAUUSD", undefined)).toMatchObject({ digits: 2, point: 0.01, step: 0.1 });
    expect(ticketContract("EURUSD", undefined).digits).toBe(5);
  });
});
