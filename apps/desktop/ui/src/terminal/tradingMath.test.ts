import { describe, expect, it } from "vitest";
import { position, symbolInfo } from "./testing";
import {
  currentMultiple,
  defaultDistance,
  defaultPendingEntry,
  defaultStops,
  formatMultiple,
  groupAggregate,
  groupMoneyAtPrice,
  groupSplit,
  lotsForRisk,
  marketBadge,
  moneyAtTarget,
  multipleCheck,
  normalizeVolume,
  openVolumeCheck,
  partVolume,
  partialCloseCheck,
  positionStopsCheck,
  positionsShrank,
  priceStep,
  riskDistance,
  stagedOrderCheck,
  stagedOrderProblems,
  stopAtMultiple,
  tradability,
  type StagedOrderLevels,
} from "./tradingMath";

const grid = { volumeMin: 0.01, volumeMax: 100, volumeStep: 0.01 };

describe("volume grid", () => {
  it.each([
    { volume: 0.057, g: grid, out: 0.05 },
    { volume: 0.004, g: grid, out: 0 },
    { volume: 0.3, g: { ...grid, volumeStep: 0.1, volumeMin: 0.1 }, out: 0.3 },
    { volume: 1.7, g: { ...grid, volumeStep: 0.5, volumeMin: 0.5 }, out: 1.5 },
    { volume: 250, g: grid, out: 100 },
    { volume: 3, g: { volumeMin: 1, volumeMax: 10, volumeStep: 1 }, out: 3 },
    { volume: 0.0000123, g: { volumeMin: 1e-7, volumeMax: 1, volumeStep: 1e-7 }, out: 0.0000123 },
    { volume: Number.NaN, g: grid, out: 0 },
    { volume: 1, g: { ...grid, volumeStep: 0 }, out: 0 },
  ])("normalize $volume on step $g.volumeStep gives $out", ({ volume, g, out }) => {
    expect(normalizeVolume(volume, g)).toBe(out);
  });
});

describe("lots for risk", () => {
  // tickValue is in the deposit currency, so a quote currency other than the deposit's
  // is carried by it: USDJPY for a USD account at 150 yen has 0.001 / 150 × 100,000 ≈ 0.6667 USD a tick.
  it.each([
    { name: "gold, 2 digits: $100 over $5 with 1 USD a tick", risk: 100, entry: 2000, stop: 1995, tickSize: 0.01, tickValue: 1, lots: 0.2 },
    { name: "USDJPY, 3 digits, quote currency JPY", risk: 100, entry: 150, stop: 149.5, tickSize: 0.001, tickValue: 0.6667, lots: 0.29 },
    { name: "EURUSD, 5 digits: 30 pips at 1 USD a point", risk: 100, entry: 1.1, stop: 1.097, tickSize: 0.00001, tickValue: 1, lots: 0.33 },
    { name: "EURGBP for a USD account (tick worth 1.27)", risk: 250, entry: 0.85, stop: 0.848, tickSize: 0.00001, tickValue: 1.27, lots: 0.98 },
    { name: "a sell whose stop is above", risk: 50, entry: 1995, stop: 2000, tickSize: 0.01, tickValue: 1, lots: 0.1 },
    { name: "entry equal to the stop", risk: 100, entry: 2000, stop: 2000, tickSize: 0.01, tickValue: 1, lots: 0 },
    { name: "no tick value", risk: 100, entry: 2000, stop: 1990, tickSize: 0.01, tickValue: 0, lots: 0 },
    { name: "no risk", risk: 0, entry: 2000, stop: 1990, tickSize: 0.01, tickValue: 1, lots: 0 },
    { name: "too small for the minimum", risk: 1, entry: 2000, stop: 1000, tickSize: 0.01, tickValue: 1, lots: 0 },
  ])("$name", ({ risk, entry, stop, tickSize, tickValue, lots }) => {
    expect(lotsForRisk(risk, entry, stop, { ...grid, tickSize, tickValue })).toBe(lots);
  });

  it.each([
    { side: "BUY" as const, volume: 0.2, entry: 2641.5, target: 2656, out: 290 },
    { side: "SELL" as const, volume: 0.2, entry: 2641.5, target: 2656, out: -290 },
    { side: "BUY" as const, volume: 0.1, entry: 1.1, target: 1.1, out: 0 },
    { side: "SELL" as const, volume: 1, entry: 1.10003, target: 1.10003, out: 0 },
    { side: "BUY" as const, volume: 0, entry: 1, target: 2, out: 0 },
  ])("money at target $side $volume from $entry to $target is $out", ({ side, volume, entry, target, out }) => {
    const money = moneyAtTarget(side, volume, entry, target, 0.01, 1);
    expect(money).toBe(out);
    expect(Object.is(money, -0)).toBe(false);
  });
});

describe("tradability and badges", () => {
  it.each([
    { mode: "DISABLED" as const, open: true, side: "BUY" as const, text: "Trading is disabled for this symbol by the broker", badge: "DISABLED" },
    { mode: "CLOSE_ONLY" as const, open: true, side: "SELL" as const, text: "Close-only: the broker allows closing positions but no new orders", badge: "CLOSE_ONLY" },
    { mode: "LONG_ONLY" as const, open: true, side: "SELL" as const, text: "The broker allows only buy orders on this symbol", badge: "LONG_ONLY" },
    { mode: "LONG_ONLY" as const, open: true, side: "BUY" as const, text: null, badge: "LONG_ONLY" },
    { mode: "SHORT_ONLY" as const, open: true, side: "BUY" as const, text: "The broker allows only sell orders on this symbol", badge: "SHORT_ONLY" },
    { mode: "FULL" as const, open: false, side: "BUY" as const, text: "Market closed", badge: "CLOSED" },
    { mode: "DISABLED" as const, open: false, side: "BUY" as const, text: "Trading is disabled for this symbol by the broker", badge: "DISABLED" },
    { mode: "FULL" as const, open: true, side: "BUY" as const, text: null, badge: null },
  ])("$mode, session open $open, $side", ({ mode, open, side, text, badge }) => {
    const contract = symbolInfo({ tradeMode: mode, sessionOpen: open });
    expect(tradability(contract, side)).toBe(text);
    expect(marketBadge(contract)).toBe(badge);
  });

  it("no contract data: nothing to say", () => {
    expect(tradability(null, "BUY")).toBeNull();
    expect(marketBadge(undefined)).toBeNull();
  });
});

describe("default levels", () => {
  it("price step is ten points, or 0.0001 without a point", () => {
    expect(priceStep(0.01)).toBeCloseTo(0.1);
    expect(priceStep(0)).toBe(0.0001);
  });

  it("distance is the average true range of the last 14 bars, with gaps counted", () => {
    const bars = Array.from({ length: 20 }, (_, i) => ({ time: i, open: 100, high: 101, low: 99, close: 100, volume: 1 }));
    expect(defaultDistance(bars, 0.01)).toBeCloseTo(2);
    // A gap up: the true range reaches back to the previous close.
    const gap = [
      { time: 0, open: 100, high: 100, low: 100, close: 100, volume: 1 },
      { time: 1, open: 110, high: 111, low: 109, close: 110, volume: 1 },
    ];
    expect(defaultDistance(gap, 0.01)).toBeCloseTo(11);
  });

  it("fewer than two bars give ten price steps; the result is never below one step", () => {
    expect(defaultDistance([], 0.01)).toBeCloseTo(1);
    const flat = [0, 1, 2].map((t) => ({ time: t, open: 5, high: 5.00001, low: 5, close: 5, volume: 1 }));
    expect(defaultDistance(flat, 0.01)).toBeCloseTo(0.1);
  });

  it.each([
    { action: "LIMIT" as const, side: "BUY" as const, out: 99.5 },
    { action: "STOP" as const, side: "BUY" as const, out: 101.5 },
    { action: "LIMIT" as const, side: "SELL" as const, out: 100.5 },
    { action: "STOP" as const, side: "SELL" as const, out: 98.5 },
  ])("pending entry $side $action", ({ action, side, out }) => {
    expect(defaultPendingEntry(action, side, 99.5, 100.5, 1)).toBe(out);
  });

  it("default stops: one distance against, two in favour", () => {
    expect(defaultStops("BUY", 100, 2)).toEqual({ sl: 98, tp: 104 });
    expect(defaultStops("SELL", 100, 2)).toEqual({ sl: 102, tp: 96 });
  });
});

describe("order and stop checks", () => {
  const order = (o: Partial<StagedOrderLevels>): StagedOrderLevels => ({ side: "BUY", action: "MARKET", entry: 0, sl: 0, tp: 0, ...o });
  it.each([
    { o: order({ action: "LIMIT" }), text: "Set an entry price for the pending order" },
    { o: order({ action: "LIMIT", entry: 100.5 }), text: "BUY LIMIT entry must be below the current ask" },
    { o: order({ side: "SELL", action: "STOP", entry: 99.5 }), text: "SELL STOP entry must be below the current bid" },
    { o: order({ action: "STOP", entry: 100 }), text: "BUY STOP entry must be above the current ask" },
    { o: order({ side: "SELL", action: "LIMIT", entry: 99 }), text: "SELL LIMIT entry must be above the current bid" },
    { o: order({ sl: 100.5 }), text: "Stop-loss must be below the market price" },
    { o: order({ tp: 100.5 }), text: "Take-profit must be above the market price" },
    { o: order({ side: "SELL", sl: 99 }), text: "Stop-loss must be above the market price" },
    { o: order({ action: "LIMIT", entry: 98, sl: 98.5 }), text: "Stop-loss must be below the entry" },
    { o: order({ side: "SELL", action: "LIMIT", entry: 102, tp: 103 }), text: "Take-profit must be below the entry" },
    { o: order({ sl: 99, tp: 102 }), text: null },
    { o: order({ action: "LIMIT", entry: 98, sl: 97, tp: 101 }), text: null },
  ])("staged order %#: $text", ({ o, text }) => {
    expect(stagedOrderCheck(o, 99.5, 100.5)).toBe(text);
  });

  it("names every level on the wrong side, in the order of the rules, for the fields to mark", () => {
    expect(stagedOrderProblems(order({ sl: 101, tp: 99 }), 99.5, 100.5)).toEqual([
      { field: "sl", text: "Stop-loss must be below the market price" },
      { field: "tp", text: "Take-profit must be above the market price" },
    ]);
    expect(stagedOrderProblems(order({ side: "SELL", action: "LIMIT", entry: 99, sl: 98 }), 99.5, 100.5)).toEqual([
      { field: "entry", text: "SELL LIMIT entry must be above the current bid" },
      { field: "sl", text: "Stop-loss must be above the entry" },
    ]);
    expect(stagedOrderProblems(order({ action: "STOP", sl: 500 }), 99.5, 100.5)).toEqual([
      { field: "entry", text: "Set an entry price for the pending order" },
    ]);
    expect(stagedOrderProblems(order({ sl: 99, tp: 102 }), 99.5, 100.5)).toEqual([]);
  });

  it("without a quote only the entry-relative rules apply", () => {
    expect(stagedOrderCheck(order({ action: "LIMIT", entry: 500 }), Number.NaN, Number.NaN)).toBeNull();
    expect(stagedOrderCheck(order({ sl: 500 }), 0, 0)).toBeNull();
  });

  it.each([
    { side: "BUY" as const, price: 100, sl: -1, tp: 0, text: "Prices must be positive." },
    { side: "BUY" as const, price: null, sl: 200, tp: 0, text: null },
    { side: "BUY" as const, price: 100, sl: 100, tp: 0, text: "A buy stop-loss must be below the bid." },
    { side: "SELL" as const, price: 100, sl: 100, tp: 0, text: "A sell stop-loss must be above the ask." },
    { side: "BUY" as const, price: 100, sl: 90, tp: 100, text: "A buy take-profit must be above the bid." },
    { side: "SELL" as const, price: 100, sl: 0, tp: 100, text: "A sell take-profit must be below the ask." },
    { side: "SELL" as const, price: 100, sl: 110, tp: 90, text: null },
  ])("position stops $side at $price, sl $sl tp $tp", ({ side, price, sl, tp, text }) => {
    expect(positionStopsCheck(side, price, sl, tp)).toBe(text);
  });
});

describe("volumes to open", () => {
  it.each([
    { lots: 0, grid, text: "Enter a volume greater than 0." },
    { lots: -1, grid, text: "Enter a volume greater than 0." },
    { lots: 0.001, grid, text: "Lots must be at least 0.01, in steps of 0.01." },
    { lots: 0.015, grid, text: "Lots must be at least 0.01, in steps of 0.01." },
    { lots: 0.1, grid: { ...grid, volumeMin: 0.2 }, text: "Lots must be at least 0.2, in steps of 0.01." },
    { lots: 0.3, grid: { ...grid, volumeStep: 0.2 }, text: "Lots must be at least 0.01, in steps of 0.2." },
    { lots: 100.01, grid, text: "Lots must be at most 100." },
    { lots: 100, grid, text: null },
    { lots: 0.07, grid, text: null },
    { lots: 0.001, grid: null, text: null },
  ])("$lots lots: $text", ({ lots, grid: g, text }) => {
    expect(openVolumeCheck(lots, g)).toBe(text);
  });
});

describe("partial closes", () => {
  it.each([
    { volume: 0.057, g: grid, out: 0.05 },
    { volume: 0.15, g: { volumeMin: 0.01, volumeStep: 0.05 }, out: 0.15 },
    { volume: 0.004, g: grid, out: null },
    { volume: 0.05, g: { volumeMin: 0.01, volumeStep: 0 }, out: 0.05 },
  ])("part volume of $volume", ({ volume, g, out }) => {
    expect(partVolume(volume, g)).toBe(out);
  });

  it.each([
    { lots: 0, pos: 0.1, g: grid, text: "Enter the lots to close." },
    { lots: 0.1, pos: 0.1, g: grid, text: null },
    { lots: 0.5, pos: 0.1, g: grid, text: null },
    { lots: 0.05, pos: 0.1, g: { volumeMin: 0.02, volumeStep: 0.02 }, text: "Lots must be at least 0.02, in steps of 0.02." },
    { lots: 0.09, pos: 0.1, g: { volumeMin: 0.02, volumeStep: 0.01 }, text: "That would leave less than 0.02 lots open. Close it all instead." },
    { lots: 0.05, pos: 0.1, g: grid, text: null },
  ])("closing $lots of $pos", ({ lots, pos, g, text }) => {
    expect(partialCloseCheck({ volume: pos }, lots, g)).toBe(text);
  });

  it("group split closes halves on the grid and skips what cannot be split", () => {
    const positions = [
      { ticket: 1, volume: 0.2 },
      { ticket: 2, volume: 0.01 },
      { ticket: 3, volume: 0.03 },
    ];
    expect(groupSplit(positions, 0.5, grid)).toEqual({ closes: [{ ticket: 1, volume: 0.1 }, { ticket: 3, volume: 0.01 }], skipped: [2] });
    expect(groupSplit(positions, 1, grid).closes).toEqual([
      { ticket: 1, volume: 0 },
      { ticket: 2, volume: 0 },
      { ticket: 3, volume: 0 },
    ]);
  });
});

describe("groups", () => {
  it("aggregates volume, weighted open, common or mixed stops and money", () => {
    const agg = groupAggregate(
      [
        position({ ticket: 1, volume: 0.1, openPrice: 100, sl: 95, tp: 110, profit: 1.005, swap: -0.1 }),
        position({ ticket: 2, volume: 0.3, openPrice: 104, sl: 96, tp: 110, profit: 2, swap: -0.2 }),
      ],
      2,
    );
    expect(agg).toEqual({ volume: 0.4, averageOpen: 103, sl: "mixed", tp: 110, profit: 3.01, swap: -0.3 });
  });

  it("an empty group has zero volume and open", () => {
    expect(groupAggregate([], 2)).toMatchObject({ volume: 0, averageOpen: 0, profit: 0 });
  });

  it("money at a price for a group nets buys against sells", () => {
    const money = groupMoneyAtPrice(
      [
        { side: "BUY", volume: 1, openPrice: 100 },
        { side: "SELL", volume: 0.5, openPrice: 101 },
      ],
      102,
      0.01,
      1,
    );
    expect(money).toBeCloseTo(200 - 50);
    expect(groupMoneyAtPrice([], 1, 0, 1)).toBeNull();
  });

  it("positions shrank: a ticket gone or a lower volume", () => {
    const before = [position({ ticket: 1, volume: 1 }), position({ ticket: 2, volume: 1 })];
    expect(positionsShrank(before, [position({ ticket: 1, volume: 1 }), position({ ticket: 2, volume: 1 })])).toBe(false);
    expect(positionsShrank(before, [position({ ticket: 1, volume: 1 })])).toBe(true);
    expect(positionsShrank(before, [position({ ticket: 1, volume: 0.5 }), position({ ticket: 2, volume: 1 })])).toBe(true);
    expect(positionsShrank(before, [position({ ticket: 1, volume: 1 - 1e-10 }), position({ ticket: 2, volume: 1 })])).toBe(false);
  });
});

describe("risk multiples", () => {
  it("1R is the distance to the first stop; none without one", () => {
    expect(riskDistance(100, 95)).toBe(5);
    expect(riskDistance(100, 0)).toBeNull();
    expect(riskDistance(100, 100)).toBeNull();
    expect(riskDistance(100, undefined)).toBeNull();
  });

  it.each([
    { side: "BUY" as const, m: 1, out: 105 },
    { side: "BUY" as const, m: 2.5, out: 112.5 },
    { side: "SELL" as const, m: 1, out: 95 },
  ])("stop at $m R for a $side", ({ side, m, out }) => {
    expect(stopAtMultiple(side, 100, 5, m, 2)).toBe(out);
  });

  it("current multiple", () => {
    expect(currentMultiple("BUY", 100, 110, 5)).toBe(2);
    expect(currentMultiple("SELL", 100, 110, 5)).toBe(-2);
  });

  it.each([
    { m: 0, sl: 95, price: 200, text: "Enter an R from 0.1 to 50" },
    { m: 51, sl: 95, price: 200, text: "Enter an R from 0.1 to 50" },
    { m: 1, sl: 95, price: 105, text: "Price has not reached 1:1 yet" },
    { m: 1, sl: 95, price: 104, text: "Price has not reached 1:1 yet" },
    { m: 1, sl: 95, price: 105.01, text: null },
    { m: 1, sl: 105, price: 110, text: "The SL is already at or past this level" },
    { m: 1.255, sl: 95, price: 100, text: "Price has not reached 1:1.26 yet" },
  ])("moving a buy at 100 (first stop 95) to $m R", ({ m, sl, price, text }) => {
    expect(multipleCheck("BUY", m, stopAtMultiple("BUY", 100, 5, m, 2), sl, price)).toBe(text);
  });

  it("multiples are written without trailing zeros", () => {
    expect(formatMultiple(2)).toBe("1:2");
    expect(formatMultiple(1.5)).toBe("1:1.5");
    expect(formatMultiple(0.333)).toBe("1:0.33");
  });
});
