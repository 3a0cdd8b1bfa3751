import { describe, expect, it } from "vitest";
import {
  DRAG_BELOW_ZERO_TEXT,
  STOP_NUMBERS_TEXT,
  bookMultiple,
  breakEvenCommands,
  closeDialogTitle,
  closeGate,
  dragOrderCommand,
  dragPositionCommand,
  editNote,
  flattenPlan,
  fullClosePlan,
  groupPartialPlan,
  groupPositions,
  halfClosePlan,
  missingStopText,
  positionContext,
  riskInfo,
  saveStops,
  singlePartialPlan,
  stopFieldsOf,
  withReason,
  type PositionContext,
  type PositionGroup,
} from "./positions";
import type { PositionItem } from "./protocol";
import { position, symbolInfo } from "./testing";

const NOW = 1_767_000_000_000;

function ctx(overrides: { bid?: number; ask?: number; stops?: Record<number, number>; step?: number; min?: number } = {}): PositionContext {
  const { bid = 100, ask = 100.02, stops = {}, step = 0.01, min = 0.01 } = overrides;
  return positionContext({
    source: "live",
    info: symbolInfo({ volumeStep: step, volumeMin: min }),
    quote: { bid, ask },
    initialStop: (ticket) => stops[ticket] ?? null,
  });
}

function group(...positions: PositionItem[]): PositionGroup {
  const [first] = groupPositions(positions, "live");
  if (!first) throw new Error("no group");
  return first;
}

describe("grouping", () => {
  it("groups by symbol and side in order of first appearance", () => {
    const groups = groupPositions(
      [
        position({ ticket: 1, symbol: "EURUSD", side: "SELL" }),
        position({ ticket: 2, side: "BUY" }),
        position({ ticket: 3, symbol: "EURUSD", side: "SELL" }),
        position({ ticket: 4, side: "SELL" }),
      ],
      "live",
    );
    expect(groups.map((g) => [g.key, g.positions.map((p) => p.ticket)])).toEqual([
      ["live:EURUSD:SELL", [1, 3]],
      ["live:XAUUSD:BUY", [2]],
      ["live:XAUUSD:SELL", [4]],
    ]);
  });
});

describe("closing", () => {
  it.each([
    ["one position: half of its volume", [position({ ticket: 7, volume: 0.1 })], { what: "half of #7", volumes: [0.05], confirm: false }],
    [
      "a group: half of each that can split",
      [position({ ticket: 1, volume: 0.1 }), position({ ticket: 2, volume: 0.01 })],
      { what: "half of 2 BUY XAUUSD positions", volumes: [0.05], confirm: true },
    ],
  ] as const)("50%% on %s", (_name, positions, expected) => {
    const plan = halfClosePlan(group(...positions), ctx(), NOW);
    if (!("request" in plan)) throw new Error(plan.disabled);
    expect(plan.request.what).toBe(expected.what);
    expect(plan.request.confirm).toBe(expected.confirm);
    expect(plan.request.commands.map((c) => ("volume" in c ? c.volume : null))).toEqual(expected.volumes);
    expect(plan.request.commands[0]?.requestId).toMatch(new RegExp(`^half_${NOW}_\\d+$`));
  });

  it("50% is disabled with the reason when nothing can be closed", () => {
    expect(halfClosePlan(group(position({ volume: 0.01 })), ctx(), NOW)).toEqual({ disabled: "Lots must be at least 0.01, in steps of 0.01." });
    expect(halfClosePlan(group(position({ ticket: 1, volume: 0.01 }), position({ ticket: 2, volume: 0.01 })), ctx(), NOW)).toEqual({
      disabled: "These positions are too small to close half of",
    });
  });

  it("full closes and flatten name what they close; only groups ask on their own", () => {
    const single = fullClosePlan(group(position({ ticket: 9 })), NOW);
    expect([single.what, single.confirm, single.commands]).toEqual([
      "#9",
      false,
      [{ type: "CLOSE_POSITION", requestId: `cls_${NOW}_9`, ticket: 9, volume: 0 }],
    ]);
    expect(fullClosePlan(group(position({ ticket: 1 }), position({ ticket: 2 })), NOW)).toMatchObject({
      what: "2 BUY XAUUSD positions",
      confirm: true,
    });
    expect(flattenPlan(1, "live", NOW)).toEqual({ what: "all 1 position", commands: [{ type: "CLOSE_ALL", requestId: `flatten_${NOW}` }], confirm: false });
    expect(flattenPlan(3, "backtest", NOW).what).toBe("all 3 backtest positions");
  });

  it.each([
    ["a single close without the rule goes at once", false, false, "live", { dialog: false, reasonRequired: false }],
    ["the discipline rule asks for a reason", false, true, "live", { dialog: true, reasonRequired: true }],
    ["a group close is confirmed without a reason", true, false, "live", { dialog: true, reasonRequired: false }],
    ["the rule never applies to the backtest", false, true, "backtest", { dialog: false, reasonRequired: false }],
  ] as const)("gate: %s", (_name, confirm, rule, source, expected) => {
    expect(closeGate({ what: "#1", commands: [], confirm }, rule, source)).toEqual(expected);
  });

  it("adds the trimmed reason to every command and titles the dialog", () => {
    const commands = fullClosePlan(group(position({ ticket: 1 }), position({ ticket: 2 })), NOW).commands;
    expect(withReason(commands, "  News coming up ").map((c) => c.reason)).toEqual(["News coming up", "News coming up"]);
    expect(closeDialogTitle("#1", true)).toBe("Why are you closing #1?");
    expect(closeDialogTitle("#1", false)).toBe("Close #1?");
  });

  it("part closes check the lots of one position and the percentage of a group", () => {
    const p = position({ ticket: 5, volume: 0.1 });
    expect(singlePartialPlan(p, "0.04", ctx(), NOW)).toMatchObject({
      request: { what: "0.04 lots of #5", commands: [{ requestId: `part_${NOW}_5`, volume: 0.04 }] },
      preview: "Keeps 0.06 of 0.10 lots open",
    });
    expect(singlePartialPlan(p, "0.1", ctx(), NOW)).toMatchObject({ request: { what: "#5", commands: [{ volume: 0 }] } });
    expect(singlePartialPlan(p, "0.09", ctx({ min: 0.02, step: 0.01 }), NOW)).toEqual({
      error: "That would leave less than 0.02 lots open. Close it all instead.",
    });
    const g = group(position({ ticket: 1, volume: 0.1 }), position({ ticket: 2, volume: 0.01 }));
    expect(groupPartialPlan(g, "0", ctx(), NOW)).toEqual({ error: "Enter a percentage from 1 to 100." });
    expect(groupPartialPlan(g, "50", ctx(), NOW)).toMatchObject({
      request: { what: "50% of 1 BUY XAUUSD position", confirm: true },
      preview: "Closes 0.05 of 0.11 lots · 1 too small to split",
    });
    expect(groupPartialPlan(g, "100", ctx(), NOW)).toMatchObject({ request: { what: "2 BUY XAUUSD positions" }, preview: "Closes 0.11 of 0.11 lots" });
    expect(groupPartialPlan(group(position({ ticket: 1, volume: 0.01 }), position({ ticket: 2, volume: 0.01 })), "50", ctx(), NOW)).toEqual({
      error: "None of these positions can close 50% (volume too small).",
    });
  });
});

describe("stop editor", () => {
  const three = group(position({ ticket: 1, sl: 95, tp: 120 }), position({ ticket: 2, sl: 95, tp: 120 }), position({ ticket: 3, sl: 96, tp: 120 }));

  it("shows a mixed stop as empty and keeps each stop when it is left empty", () => {
    const { fields, mixed } = stopFieldsOf(three, ctx());
    expect(fields).toEqual({ sl: "", tp: "120.00" });
    expect(mixed).toEqual({ sl: true, tp: false });
    expect(editNote(true, true)).toBe("Leave a mixed field empty to keep each position’s own level. A price sets it on all.");
    expect(saveStops(three, { sl: "", tp: "121" }, mixed, ctx(), NOW)).toEqual({
      commands: [1, 2, 3].map((ticket) => ({
        type: "MODIFY_POSITION",
        requestId: `edit_${NOW}_${ticket}`,
        ticket,
        sl: ticket === 3 ? 96 : 95,
        tp: 121,
      })),
    });
  });

  it("a typed stop sets all three; unchanged positions send nothing", () => {
    const { mixed } = stopFieldsOf(three, ctx());
    const result = saveStops(three, { sl: "97", tp: "120" }, mixed, ctx(), NOW);
    expect("commands" in result && result.commands.map((c) => [c.ticket, c.sl])).toEqual([
      [1, 97],
      [2, 97],
      [3, 97],
    ]);
    expect(saveStops(group(position({ sl: 95 })), { sl: "95.00", tp: "" }, { sl: false, tp: false }, ctx(), NOW)).toEqual({ commands: [] });
  });

  it.each([
    ["text that is not a price", { sl: "abc", tp: "" }, STOP_NUMBERS_TEXT],
    ["a negative price", { sl: "-1", tp: "" }, STOP_NUMBERS_TEXT],
    ["a buy stop at the bid, named in a group", { sl: "100", tp: "" }, "#1: A buy stop-loss must be below the bid."],
  ] as const)("refuses %s", (_name, fields, text) => {
    expect(saveStops(three, fields, { sl: true, tp: false }, ctx(), NOW)).toEqual({ error: text });
  });
});

describe("risk multiples", () => {
  it("books 1:1 from the first stop, and refuses a target the price has not reached", () => {
    const p = position({ ticket: 4, openPrice: 100, sl: 95 });
    const g = group(p);
    expect(bookMultiple(g, 1, ctx({ bid: 106, stops: { 4: 95 } }), NOW)).toEqual({
      commands: [{ type: "MODIFY_POSITION", requestId: `rr_${NOW}_4`, ticket: 4, sl: 105, tp: 0 }],
      stops: [105],
    });
    expect(bookMultiple(g, 1, ctx({ bid: 105, stops: { 4: 95 } }), NOW)).toEqual({ error: "Price has not reached 1:1 yet" });
    const sell = group(position({ ticket: 8, side: "SELL", openPrice: 100, sl: 105 }));
    expect(bookMultiple(sell, 2, ctx({ ask: 95, stops: { 8: 105 } }), NOW)).toEqual({ error: "Price has not reached 1:2 yet" });
  });

  it("needs the first stop of every position and tells the risk of one", () => {
    const g = group(position({ ticket: 1 }), position({ ticket: 2 }));
    expect(riskInfo(g, ctx({ stops: { 1: 95 } })).missing).toEqual([2]);
    expect(missingStopText(g, [2])).toBe("Set a stop loss on #2 first: 1R is the distance from each entry to its first SL.");
    expect(riskInfo(group(position({ ticket: 1, openPrice: 100 })), ctx({ bid: 102.5, stops: { 1: 95 } })).single).toEqual({
      risk: 5,
      points: 500,
      firstStop: 95,
      now: 0.5,
    });
  });

  it("break-even skips a stop already at the entry", () => {
    const cmds = breakEvenCommands([position({ ticket: 1, openPrice: 100, sl: 100 }), position({ ticket: 2, openPrice: 100, sl: 95, tp: 110 })], NOW);
    expect(cmds).toEqual([{ type: "MODIFY_POSITION", requestId: `be_${NOW}_2`, ticket: 2, sl: 100, tp: 110 }]);
  });
});

describe("dragging levels on the chart", () => {
  const p = position({ ticket: 3, sl: 95, tp: 110 });
  const order = { ticket: 6, symbol: "XAUUSD", action: "LIMIT", side: "BUY", volume: 0.1, price: 99, sl: 95, tp: 110, setupTime: 0 } as const;

  it.each([0, -3, 0.004, Number.NaN])("a stop dragged to %s is refused, not removed", (price) => {
    expect(dragPositionCommand(p, "sl", price, 2, NOW)).toEqual({ error: DRAG_BELOW_ZERO_TEXT });
    expect(dragOrderCommand(order, "tp", price, 2, NOW)).toEqual({ error: DRAG_BELOW_ZERO_TEXT });
  });

  it("a drag above zero moves that level only", () => {
    expect(dragPositionCommand(p, "tp", 111.234, 2, NOW)).toEqual({
      command: { type: "MODIFY_POSITION", requestId: `mod_${NOW}`, ticket: 3, sl: 95, tp: 111.23 },
    });
    expect(dragOrderCommand(order, "price", 98.5, 2, NOW)).toEqual({
      command: { type: "MODIFY_ORDER", requestId: `modord_${NOW}`, ticket: 6, price: 98.5, sl: 95, tp: 110 },
    });
  });
});
