import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { BridgeStatusMessage, ClosedDealItem, ExecutionAckMessage, OhlcvBar, SymbolListItem } from "./protocol";
import {
  BRIDGE_OFFLINE_TEXT,
  CATALOG_TIMEOUT_TEXT,
  RECENT_SYMBOLS_KEY,
  TRANSPORT_NOT_INITIALIZED,
  catalogVersionText,
  createTerminalStore,
  mergeNewestBars,
  mergeOlderBars,
  orderDraftFromDrawing,
  bridgeLive,
  requiresStopLoss,
  riskRulesUnknown,
  type CoreData,
  type CoreStore,
} from "./store";
import type { CloudStatus } from "./cloudRecords";
import { disciplineView, fakeCloud, riskView } from "./rulesTesting";
import { outcomeText, ticketOutcome } from "./outcomes";
import { RecordingTransport, accountState, bar, position, settle, symbolInfo } from "./testing";

const NOW = Date.UTC(2026, 5, 10, 12, 0, 0);

function connected(login: number | null = 77, eaVersion: string | null = "1.0.0"): BridgeStatusMessage {
  return { type: "BRIDGE_STATUS", mt5Connected: true, eaVersion, accountLogin: login };
}

function deal(closeTime: number, overrides: Partial<ClosedDealItem> = {}): ClosedDealItem {
  return {
    dealTicket: closeTime,
    positionId: 1,
    symbol: "XAUUSD",
    side: "BUY",
    volume: 0.1,
    openPrice: 1,
    closePrice: 2,
    sl: 0,
    initialSl: 0,
    tp: 0,
    commission: 0,
    swap: 0,
    netProfit: 1,
    balanceAfter: 0,
    openTime: closeTime - 60,
    closeTime,
    ...overrides,
  };
}

function ack(requestId: string, success = true): ExecutionAckMessage {
  return { type: "EXECUTION_ACK", requestId, success, retcode: 10009, orderTicket: 5, dealTicket: 6, errorMessage: null };
}

let store: CoreStore;
let transport: RecordingTransport;

async function start(options?: { chart?: boolean; catalog?: boolean }) {
  store = createTerminalStore();
  transport = new RecordingTransport();
  store.getState().initialize(transport, options);
  await settle();
}

function data(): CoreData {
  return store.getState();
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  localStorage.clear();
});

afterEach(() => {
  store.getState().dispose();
  vi.useRealTimers();
});

describe("initialisation", () => {
  it("connects, follows the transport state and loads the active instrument and catalogue", async () => {
    await start();
    expect(transport.connects).toBe(1);
    expect(data().connectionState).toBe("connected");
    expect(transport.sent.map((c) => c.type)).toEqual(["SUBSCRIBE_SYMBOL", "GET_RATES", "GET_SYMBOLS"]);
    expect(transport.sentOfType("GET_RATES")[0]).toEqual({
      type: "GET_RATES",
      requestId: `rates_${NOW}`,
      symbol: "XAUUSD",
      timeframe: "M15",
      count: 1500,
    });
  });

  it("the first requests wait until the transport is listening", async () => {
    store = createTerminalStore();
    transport = new RecordingTransport();
    let listening: () => void = () => undefined;
    transport.connect = () => new Promise<void>((ok) => (listening = ok));
    store.getState().initialize(transport);
    await settle();
    expect(transport.sent).toEqual([]);
    listening();
    await settle();
    expect(transport.sent.map((c) => c.type)).toEqual(["SUBSCRIBE_SYMBOL", "GET_RATES", "GET_SYMBOLS"]);
  });

  it("a panel window (no chart) only asks for the trade history", async () => {
    await start({ chart: false });
    expect(transport.sent).toEqual([
      { type: "GET_HISTORY", requestId: `hist_${NOW}`, fromTimestamp: NOW / 1000 - 2_592_000, toTimestamp: 0 },
    ]);
  });

  it("initialising again with the same transport does nothing", async () => {
    await start();
    transport.clear();
    store.getState().initialize(transport);
    expect(transport.sent).toEqual([]);
    expect(transport.connects).toBe(1);
  });

  it("dispose disconnects and stops listening", async () => {
    await start();
    store.getState().dispose();
    expect(transport.disconnects).toBe(1);
    transport.push({ type: "CALENDAR_UPDATED" });
    expect(data().calendarVersion).toBe(0);
  });
});

describe("message rules", () => {
  const offsetCases: { name: string; serverTime: number; before: number; after: number }[] = [
    { name: "a broker three hours ahead", serverTime: NOW / 1000 + 3 * 3600 + 20, before: 0, after: 10800 },
    { name: "a broker two hours behind", serverTime: NOW / 1000 - 7200, before: 0, after: -7200 },
    { name: "a clock 15 hours away is not believed", serverTime: NOW / 1000 + 15 * 3600, before: 3600, after: 3600 },
    { name: "exactly 14 hours is accepted", serverTime: NOW / 1000 + 14 * 3600, before: 0, after: 50400 },
  ];
  it.each(offsetCases)("ACCOUNT_STATE: $name", async ({ serverTime, before, after }) => {
    await start();
    store.setState({ brokerOffsetSec: before });
    const msg = accountState({ login: 77, serverTime });
    transport.push(msg);
    expect(data().account).toEqual(msg);
    expect(data().brokerOffsetSec).toBe(after);
  });

  it("TICK goes to the tick cache and its listeners, never to the observable state", async () => {
    await start();
    const seen: number[] = [];
    const changes = vi.fn();
    store.subscribe(changes);
    const unsubscribe = store.getState().subscribeTicks("EURUSD", (t) => seen.push(t.bid));
    transport.push({ type: "TICK", symbol: "EURUSD", bid: 1.1, ask: 1.2, spread: 10, ts: 1 });
    transport.push({ type: "TICK", symbol: "XAUUSD", bid: 5, ask: 6, spread: 10, ts: 1 });
    unsubscribe();
    transport.push({ type: "TICK", symbol: "EURUSD", bid: 1.3, ask: 1.4, spread: 10, ts: 2 });
    expect(seen).toEqual([1.1]);
    expect(store.getState().lastTick("EURUSD")?.bid).toBe(1.3);
    expect(changes).not.toHaveBeenCalled();
    // A late subscriber learns the cached tick at once.
    const late: number[] = [];
    store.getState().subscribeTicks("EURUSD", (t) => late.push(t.bid))();
    expect(late).toEqual([1.3]);
  });

  it("POSITIONS, PENDING_ORDERS, SYMBOL_INFO and CALENDAR_UPDATED replace or bump their fields", async () => {
    await start();
    const items = [position({ ticket: 9 })];
    transport.push({ type: "POSITIONS", items });
    transport.push({
      type: "PENDING_ORDERS",
      items: [{ ticket: 3, symbol: "EURUSD", action: "LIMIT", side: "BUY", volume: 1, price: 1, sl: 0, tp: 0, setupTime: 1 }],
    });
    transport.push(symbolInfo({ symbol: "EURUSD", digits: 5 }));
    transport.push({ type: "CALENDAR_UPDATED" });
    transport.push({ type: "CALENDAR_UPDATED" });
    expect(data().positions).toEqual(items);
    expect(data().pendingOrders.map((o) => o.ticket)).toEqual([3]);
    expect(data().symbolInfos["EURUSD"]?.digits).toBe(5);
    expect(data().calendarVersion).toBe(2);
  });

  const ackCases: { name: string; send: string | null; ackId: string; kept: boolean }[] = [
    { name: "an ack of this window's command", send: "ord_1", ackId: "ord_1", kept: true },
    { name: "an ack of another window's command", send: "ord_1", ackId: "ord_2", kept: false },
    { name: "the engine's auto-flatten", send: null, ackId: "auto_flatten_abc", kept: false },
    { name: "the EA's safety net", send: null, ackId: "safety_net", kept: false },
  ];
  it.each(ackCases)("EXECUTION_ACK: $name", async ({ send, ackId, kept }) => {
    await start();
    if (send !== null) {
      await store.getState().sendCommand({ type: "CANCEL_ORDER", requestId: send, ticket: 1 });
    }
    transport.push(ack(ackId));
    expect(data().lastAck?.requestId ?? null).toBe(kept ? ackId : null);
  });

  it("HISTORY: every answer becomes the trade history, newest first, whichever request it answers", async () => {
    await start({ chart: false });
    transport.push({ type: "HISTORY", requestId: `hist_${NOW}`, items: [deal(100), deal(300), deal(200)] });
    expect(data().tradeHistory.map((d) => d.closeTime)).toEqual([300, 200, 100]);
    // The engine's fetch after a close, another window's request and the sync service's.
    for (const [requestId, closes] of [
      ["risk_guard_1b2c", [400, 500]],
      ["hist_1", [600]],
      ["cloud_sync_5", []],
    ] as const) {
      transport.push({ type: "HISTORY", requestId, items: closes.map((c) => deal(c)) });
      expect(data().tradeHistory.map((d) => d.closeTime)).toEqual([...closes].reverse());
    }
  });

  it("POSITIONS: a shrinking position refreshes the history once, 750 ms after the last change", async () => {
    await start();
    transport.push({ type: "POSITIONS", items: [position({ ticket: 1, volume: 1 }), position({ ticket: 2 })] });
    transport.clear();
    transport.push({ type: "POSITIONS", items: [position({ ticket: 1, volume: 0.5 }), position({ ticket: 2 })] });
    vi.advanceTimersByTime(500);
    transport.push({ type: "POSITIONS", items: [position({ ticket: 1, volume: 0.5 })] });
    vi.advanceTimersByTime(749);
    expect(transport.sentOfType("GET_HISTORY")).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(transport.sentOfType("GET_HISTORY")).toHaveLength(1);
  });

  it("POSITIONS: the first stop-loss of each position is remembered for its 1R", async () => {
    await start();
    transport.push({ type: "POSITIONS", items: [position({ ticket: 4, sl: 95 })] });
    transport.push({ type: "POSITIONS", items: [position({ ticket: 4, sl: 100 })] });
    expect(store.getState().initialStop(4)?.sl).toBe(95);
    expect(store.getState().initialStop(5)).toBeUndefined();
  });

  it("CLOUD_LIVE goes to the live bus, which tells a later subscriber that the stream is up", async () => {
    await start();
    const early: string[] = [];
    store.getState().cloudLive.subscribe((e) => early.push(e.mentorId ?? e.event));
    transport.push({ type: "CLOUD_LIVE", event: "up" });
    transport.push({ type: "CLOUD_LIVE", event: "mentor", mentorId: "m7" });
    const late: string[] = [];
    store.getState().cloudLive.subscribe((e) => late.push(e.event));
    expect(early).toEqual(["up", "m7"]);
    expect(late).toEqual(["up"]);
    transport.push({ type: "CLOUD_LIVE", event: "down" });
    expect(store.getState().cloudLive.isUp).toBe(false);
  });

  it("POSITIONS: a growing or unchanged list asks for nothing", async () => {
    await start();
    transport.push({ type: "POSITIONS", items: [position({ ticket: 1, volume: 1 })] });
    transport.clear();
    transport.push({ type: "POSITIONS", items: [position({ ticket: 1, volume: 1 }), position({ ticket: 2 })] });
    vi.advanceTimersByTime(2000);
    expect(transport.sent).toEqual([]);
  });
});

describe("bridge status", () => {
  const loads = () => transport.sent.map((c) => c.type).filter((t) => t !== "GET_HISTORY");

  const cases: { name: string; from: BridgeStatusMessage | null; to: BridgeStatusMessage; reloads: boolean }[] = [
    { name: "becoming ready loads", from: null, to: connected(), reloads: true },
    { name: "connected without a login yet is not ready", from: null, to: connected(null), reloads: false },
    { name: "repeating a ready status with the same login", from: connected(), to: connected(), reloads: false },
    { name: "a hand-over to another account", from: connected(77), to: connected(88), reloads: true },
    {
      name: "losing the bridge only stores it",
      from: connected(),
      to: { type: "BRIDGE_STATUS", mt5Connected: false, eaVersion: null, accountLogin: null },
      reloads: false,
    },
  ];
  it.each(cases)("$name", async ({ from, to, reloads }) => {
    await start();
    if (from) transport.push(from);
    vi.advanceTimersByTime(1000);
    transport.clear();
    transport.push(to);
    expect(data().bridgeStatus).toEqual(to);
    expect(loads()).toEqual(reloads ? ["SUBSCRIBE_SYMBOL", "GET_RATES", "GET_SYMBOLS"] : []);
    vi.advanceTimersByTime(750);
    expect(transport.sentOfType("GET_HISTORY")).toHaveLength(reloads ? 1 : 0);
  });
});

describe("bridge status for a window opened after the bridge connected", () => {
  const heartbeat = (login: number) => accountState({ login, serverTime: NOW / 1000 });
  const loads = () => transport.sent.map((c) => c.type).filter((t) => t !== "GET_HISTORY");

  it("takes the first heartbeat as a connected bridge on its account and loads once", async () => {
    await start();
    transport.clear();
    transport.push(heartbeat(5001));
    transport.push(heartbeat(5001));
    expect(data().bridgeStatus).toEqual({ type: "BRIDGE_STATUS", mt5Connected: true, eaVersion: null, accountLogin: 5001 });
    expect(loads()).toEqual(["SUBSCRIBE_SYMBOL", "GET_RATES", "GET_SYMBOLS"]);
  });

  it("once the bridge has spoken, its status holds over heartbeats", async () => {
    await start();
    const lost: BridgeStatusMessage = { type: "BRIDGE_STATUS", mt5Connected: false, eaVersion: null, accountLogin: null };
    transport.push(lost);
    transport.clear();
    transport.push(heartbeat(5001));
    expect(data().bridgeStatus).toEqual(lost);
    expect(loads()).toEqual([]);
  });
});

describe("bars", () => {
  const mergeCases: { name: string; loaded: number[]; batch: number[]; result: number[] }[] = [
    { name: "an empty batch changes nothing", loaded: [1, 2], batch: [], result: [1, 2] },
    { name: "nothing loaded takes the batch", loaded: [], batch: [5, 6], result: [5, 6] },
    { name: "a later batch replaces", loaded: [1, 2], batch: [5, 6], result: [5, 6] },
    { name: "an overlapping batch replaces the overlap", loaded: [1, 2, 3, 4], batch: [3, 4, 5], result: [1, 2, 3, 4, 5] },
  ];
  it.each(mergeCases)("newest: $name", ({ loaded, batch, result }) => {
    expect(mergeNewestBars(loaded.map((t) => bar(t)), batch.map((t) => bar(t))).map((b) => b.time)).toEqual(result);
  });

  it("older bars: only those before the oldest held are put in front", () => {
    const merged = mergeOlderBars([bar(5), bar(6)], [bar(3), bar(4), bar(5)]);
    expect(merged.bars.map((b) => b.time)).toEqual([3, 4, 5, 6]);
    expect(merged.added).toBe(2);
  });

  function rates(symbol: string, bars: OhlcvBar[], before?: number, requestId = "rates_1") {
    return { type: "RATES" as const, requestId, symbol, timeframe: "M15" as const, bars, ...(before === undefined ? {} : { before }) };
  }

  it("RATES for an instrument neither loaded nor active, or for the history loader, is ignored", async () => {
    await start();
    transport.push(rates("EURUSD", [bar(1)]));
    transport.push(rates("XAUUSD", [bar(1)], undefined, "bg_rates_k2_1"));
    expect(data().barsByKey).toEqual({});
    transport.push(rates("XAUUSD", [bar(1)]));
    expect(data().barsByKey["XAUUSD:M15"]?.map((b) => b.time)).toEqual([1]);
  });

  it("older pages prepend; a page adding nothing marks the key end and loading stops", async () => {
    await start();
    transport.push(rates("XAUUSD", [bar(900), bar(1800)]));
    transport.clear();
    store.getState().loadOlderBars();
    expect(data().historyByKey["XAUUSD:M15"]).toBe("loading");
    expect(transport.sent).toEqual([
      { type: "GET_RATES", requestId: `rates_older_${NOW}`, symbol: "XAUUSD", timeframe: "M15", count: 3000, before: 900 },
    ]);
    store.getState().loadOlderBars();
    expect(transport.sent).toHaveLength(1); // still loading
    transport.push(rates("XAUUSD", [bar(0)], 900));
    expect(data().barsByKey["XAUUSD:M15"]?.map((b) => b.time)).toEqual([0, 900, 1800]);
    expect(data().historyByKey["XAUUSD:M15"]).toBeUndefined();
    transport.push(rates("XAUUSD", [bar(0)], 0));
    expect(data().historyByKey["XAUUSD:M15"]).toBe("end");
    transport.clear();
    store.getState().loadOlderBars();
    expect(transport.sent).toEqual([]);
    // Newest bars lift the end mark again.
    transport.push(rates("XAUUSD", [bar(2700)]));
    expect(data().historyByKey["XAUUSD:M15"]).toBeUndefined();
  });

  it("an EA older than 0.5.0 cannot page back: the key is marked end", async () => {
    await start();
    transport.push(connected(77, "0.4.9"));
    transport.push(rates("XAUUSD", [bar(900)]));
    transport.clear();
    store.getState().loadOlderBars();
    expect(transport.sent).toEqual([]);
    expect(data().historyByKey["XAUUSD:M15"]).toBe("end");
  });

  it("a failed older-bars request removes the loading mark", async () => {
    await start();
    transport.push(rates("XAUUSD", [bar(900)]));
    transport.failWith = "bridge gone";
    store.getState().loadOlderBars();
    await settle();
    expect(data().historyByKey["XAUUSD:M15"]).toBeUndefined();
    expect(data().lastAck).toBeNull();
  });
});

describe("symbol catalogue", () => {
  const item = (name: string): SymbolListItem => ({
    name,
    description: "",
    path: "",
    visible: false,
    tradeMode: "FULL",
    sessionOpen: true,
  });

  it("collects the batches of the pending request, drops duplicates and ignores older requests", async () => {
    await start();
    const id = `symbols_${NOW}`;
    expect(data().symbolCatalogLoading).toBe(true);
    transport.push({ type: "SYMBOLS", requestId: "symbols_1", items: [item("OLD")], done: true });
    transport.push({ type: "SYMBOLS", requestId: id, items: [item("A"), item("B")], done: false });
    vi.advanceTimersByTime(10);
    transport.push({ type: "SYMBOLS", requestId: id, items: [item("B"), item("C")], done: true });
    expect(data().symbolCatalog.map((s) => s.name)).toEqual(["A", "B", "C"]);
    expect(data().symbolCatalogLoading).toBe(false);
    expect(data().symbolCatalogAt).toBe(NOW + 10);
    vi.advanceTimersByTime(20_000);
    expect(data().symbolCatalogError).toBeNull();
  });

  it("gives up after 15 s with the explanation", async () => {
    await start();
    vi.advanceTimersByTime(14_999);
    expect(data().symbolCatalogError).toBeNull();
    vi.advanceTimersByTime(1);
    expect(data().symbolCatalogLoading).toBe(false);
    expect(data().symbolCatalogError).toBe(CATALOG_TIMEOUT_TEXT);
  });

  it("an EA older than 0.3.0 is told to be recompiled", async () => {
    await start();
    transport.push(connected(77, "0.2.7-beta"));
    transport.clear();
    store.getState().requestSymbolCatalog();
    expect(transport.sent).toEqual([]);
    expect(data().symbolCatalogError).toBe(catalogVersionText("0.2.7-beta"));
    expect(data().symbolCatalogError).toContain("(v0.3.0+)");
  });

  it("a failed request clears loading without an error", async () => {
    await start();
    transport.failWith = "no bridge";
    store.getState().requestSymbolCatalog();
    await settle();
    expect(data().symbolCatalogLoading).toBe(false);
    expect(data().lastAck).toBeNull();
  });
});

describe("commands", () => {
  it("without a transport the command fails", async () => {
    store = createTerminalStore();
    await expect(store.getState().sendCommand({ type: "GET_ALERTS" })).rejects.toThrow(TRANSPORT_NOT_INITIALIZED);
  });

  it("a failed command with a request id becomes a failed acknowledgement", async () => {
    await start();
    transport.failWith = "Risk Guard: daily loss limit reached";
    await store.getState().sendCommand({ type: "CLOSE_ALL", requestId: "flatten_1" });
    expect(data().lastAck).toEqual({
      type: "EXECUTION_ACK",
      requestId: "flatten_1",
      success: false,
      retcode: -1,
      orderTicket: null,
      dealTicket: null,
      errorMessage: "Risk Guard: daily loss limit reached",
    });
  });

  it("a failed command without a request id passes the failure to the caller", async () => {
    await start();
    transport.failWith = "nope";
    await expect(store.getState().sendCommand({ type: "DELETE_ALERT", id: "a1" })).rejects.toThrow("nope");
    expect(data().lastAck).toBeNull();
  });

  it("the request-id registry keeps the last 200 ids", async () => {
    await start();
    for (let i = 0; i < 201; i++) {
      await store.getState().sendCommand({ type: "CANCEL_ORDER", requestId: `cancel_${i}`, ticket: i });
    }
    transport.push(ack("cancel_0"));
    expect(data().lastAck).toBeNull();
    transport.push(ack("cancel_1"));
    expect(data().lastAck?.requestId).toBe("cancel_1");
  });
});

describe("outcomes that later events make stale", () => {
  const limitOrder = { type: "ORDER_SEND", requestId: "ord_1", symbol: "XAUUSD", action: "LIMIT", side: "BUY", volume: 0.1, price: 2000, sl: 1990, tp: 0, comment: "Varnello" } as const;
  const pending = { ticket: 100001, symbol: "XAUUSD", action: "LIMIT", side: "BUY", volume: 0.1, price: 2000, sl: 1990, tp: 0, setupTime: 1 } as const;
  const texts = () => data().outcomes.map((o) => outcomeText(o, (p) => p.toFixed(2)));

  it("Flatten All names the pending orders it cancelled, and the ticket no longer shows the order it placed", async () => {
    await start();
    transport.push(connected());
    await store.getState().sendCommand(limitOrder);
    transport.push({ ...ack("ord_1"), retcode: 10008, orderTicket: 100001, dealTicket: null });
    transport.push({ type: "PENDING_ORDERS", items: [pending, { ...pending, ticket: 100002 }] });
    expect(ticketOutcome(data().outcomes)?.ack.orderTicket).toBe(100001);
    await store.getState().sendCommand({ type: "CLOSE_ALL", requestId: "flatten_1" });
    transport.push({ type: "PENDING_ORDERS", items: [] });
    transport.push({ ...ack("flatten_1"), orderTicket: null, dealTicket: null });
    expect(texts()[1]).toBe("All positions closed and 2 pending orders cancelled");
    expect(ticketOutcome(data().outcomes)).toBeNull();
  });

  it("a cancel of another order leaves the ticket's placed order shown; a market order stays after Flatten All", async () => {
    await start();
    transport.push(connected());
    await store.getState().sendCommand(limitOrder);
    transport.push({ ...ack("ord_1"), retcode: 10008, orderTicket: 100001, dealTicket: null });
    await store.getState().sendCommand({ type: "CANCEL_ORDER", requestId: "cancel_1", ticket: 100002 });
    transport.push(ack("cancel_1"));
    expect(ticketOutcome(data().outcomes)?.ack.requestId).toBe("ord_1");
    await store.getState().sendCommand({ ...limitOrder, requestId: "ord_2", action: "MARKET", price: 0 });
    transport.push(ack("ord_2"));
    await store.getState().sendCommand({ type: "CLOSE_ALL", requestId: "flatten_1" });
    transport.push(ack("flatten_1"));
    expect(texts()[3]).toBe("All positions closed");
    expect(ticketOutcome(data().outcomes)?.ack.requestId).toBe("ord_2");
  });

  it("a refusal from before the lock goes when Risk Guard locks the account", async () => {
    await start();
    transport.push(connected());
    transport.push(accountState());
    await store.getState().sendCommand({ ...limitOrder, action: "MARKET" });
    transport.push({ ...ack("ord_1", false), errorMessage: "Trade risk 4.40% exceeds the 2.00% limit" });
    expect(ticketOutcome(data().outcomes)?.ack.success).toBe(false);
    transport.push(accountState({ risk: { ...accountState().risk, isLocked: true, lockReason: "Daily loss limit breached" } }));
    expect(ticketOutcome(data().outcomes)).toBeNull();
  });

  it("a position under a ticket used before does not carry what was said of the old one", async () => {
    await start();
    transport.push(connected());
    transport.push({ type: "POSITIONS", items: [position({ ticket: 100001 }), position({ ticket: 100002 })] });
    await store.getState().sendCommand({ type: "CLOSE_POSITION", requestId: "cls_1", ticket: 100001, volume: 0 });
    await store.getState().sendCommand({ type: "MODIFY_POSITION", requestId: "edit_1", ticket: 100002, sl: 1, tp: 0 });
    transport.push(ack("cls_1"));
    transport.push(ack("edit_1"));
    transport.push({ type: "POSITIONS", items: [position({ ticket: 100002 })] });
    expect(texts()).toEqual(["Closed #100001", "Stops set on #100002: SL 1.00, TP none"]);
    // A restarted terminal numbers its positions from the start again.
    transport.push({ type: "POSITIONS", items: [position({ ticket: 100001, openTime: 2 }), position({ ticket: 100002 })] });
    expect(texts()).toEqual(["Stops set on #100002: SL 1.00, TP none"]);
  });
});

describe("outcomes of trade commands and the Expert Advisor going away", () => {
  const offline: BridgeStatusMessage = { type: "BRIDGE_STATUS", mt5Connected: false, eaVersion: null, accountLogin: null };

  it("each acknowledgement is kept with the command it answers; data requests keep none", async () => {
    await start();
    const close = { type: "CLOSE_POSITION", requestId: "cls_1_5", ticket: 5, volume: 0 } as const;
    await store.getState().sendCommand(close);
    transport.push(connected());
    transport.push(ack("cls_1_5"));
    transport.push(ack(transport.sentOfType("GET_RATES")[0]?.requestId ?? ""));
    expect(data().outcomes).toEqual([{ command: close, ack: ack("cls_1_5"), offline: false }]);
  });

  it("while the Expert Advisor is away the figures are stale; its refusals go when it is back, other outcomes stay", async () => {
    await start();
    transport.push(connected());
    expect(bridgeLive(data())).toBe(true);
    await store.getState().sendCommand({ type: "CANCEL_ORDER", requestId: "cancel_1", ticket: 9 });
    transport.push({ ...ack("cancel_1", false), retcode: 10013, errorMessage: null });
    transport.push(offline);
    expect(bridgeLive(data())).toBe(false);
    transport.failWith = BRIDGE_OFFLINE_TEXT;
    await store.getState().sendCommand({ type: "ORDER_SEND", requestId: "ord_2", symbol: "XAUUSD", action: "MARKET", side: "BUY", volume: 0.1, price: 0, sl: 1, tp: 0, comment: "Varnello" });
    expect(data().lastAck).toMatchObject({ requestId: "ord_2", success: false, errorMessage: BRIDGE_OFFLINE_TEXT });
    expect(data().outcomes.map((o) => [o.ack.requestId, o.offline])).toEqual([
      ["cancel_1", false],
      ["ord_2", true],
    ]);
    // A repeated "not connected" status changes nothing; the return of the terminal clears it.
    transport.push(offline);
    expect(data().outcomes).toHaveLength(2);
    transport.push(connected());
    expect(data().lastAck).toBeNull();
    expect(data().outcomes.map((o) => o.ack.requestId)).toEqual(["cancel_1"]);
  });

  it("a lost transport is stale too, whatever the last status said", async () => {
    await start();
    transport.push(connected());
    transport.states.emit("connecting");
    expect(bridgeLive(data())).toBe(false);
  });
});

describe("rules that cannot be read", () => {
  it("are unknown, not absent: a stop-loss is required and the failure is kept", async () => {
    store = createTerminalStore();
    transport = new RecordingTransport();
    const notFound = (name: string) => () => Promise.reject(new Error(`Command ${name} not found`));
    store.getState().initialize(transport, {
      cloud: fakeCloud({ getRiskRules: notFound("get_risk_rules"), getDisciplineRules: notFound("get_discipline_rules") }),
    });
    // Before the first answer the rules are unknown as well.
    expect([riskRulesUnknown(data()), requiresStopLoss(data())]).toEqual([true, true]);
    await settle();
    expect(data().riskRules).toBeNull();
    expect(data().riskRulesError).toBe("Command get_risk_rules not found");
    expect(data().disciplineRulesError).toBe("Command get_discipline_rules not found");
    expect([riskRulesUnknown(data()), requiresStopLoss(data())]).toEqual([true, true]);
  });

  it("a window that reads no rules has none to follow", async () => {
    await start();
    expect([riskRulesUnknown(data()), requiresStopLoss(data())]).toEqual([false, false]);
    store.setState({ riskRules: riskView({ requireStopLoss: true }) });
    expect(requiresStopLoss(data())).toBe(true);
  });
});

describe("instrument choice", () => {
  it("setSymbol records recent symbols (8, newest first), clears the staged order and reloads", async () => {
    localStorage.setItem(RECENT_SYMBOLS_KEY, JSON.stringify(["EURUSD", 5, "GBPUSD"]));
    await start();
    expect(data().recentSymbols).toEqual(["EURUSD", "GBPUSD"]);
    store.getState().stageOrder({ symbol: "XAUUSD", side: "BUY", action: "MARKET", entry: 0, sl: 0, tp: 0, volume: 1 });
    transport.clear();
    store.getState().setSymbol("GBPUSD");
    expect(data().recentSymbols).toEqual(["GBPUSD", "EURUSD"]);
    expect(JSON.parse(localStorage.getItem(RECENT_SYMBOLS_KEY) ?? "null")).toEqual(["GBPUSD", "EURUSD"]);
    expect(data().stagedOrder).toBeNull();
    expect(transport.sent.map((c) => c.type)).toEqual(["SUBSCRIBE_SYMBOL", "GET_RATES"]);
    for (const s of ["A", "B", "C", "D", "E", "F", "G", "H"]) store.getState().setSymbol(s);
    expect(data().recentSymbols).toEqual(["H", "G", "F", "E", "D", "C", "B", "A"]);
  });

  it("unreadable stored recent symbols read as empty", async () => {
    localStorage.setItem(RECENT_SYMBOLS_KEY, "{not json");
    await start();
    expect(data().recentSymbols).toEqual([]);
  });

  it("setInstrument with nothing changed sends nothing; a new timeframe keeps the staged order", async () => {
    await start();
    transport.clear();
    store.getState().setInstrument("XAUUSD", "M15");
    expect(transport.sent).toEqual([]);
    store.getState().stageOrder({ symbol: "XAUUSD", side: "SELL", action: "LIMIT", entry: 5, sl: 6, tp: 1, volume: 1 });
    store.getState().setInstrument("XAUUSD", "H1");
    expect(data().timeframe).toBe("H1");
    expect(data().stagedOrder).not.toBeNull();
    store.getState().updateStagedOrder({ volume: 2 });
    expect(data().stagedOrder?.volume).toBe(2);
    store.getState().setInstrument("EURUSD", "H1");
    expect(data().stagedOrder).toBeNull();
  });
});

describe("order drafts from drawings", () => {
  const tick = { type: "TICK" as const, symbol: "XAUUSD", bid: 2000, ask: 2000.2, spread: 20, ts: 0 };
  const cases: {
    name: string;
    kind: string;
    entry: number;
    withTick: boolean;
    expected: { side: string; action: string } | null;
  }[] = [
    { name: "a long position near the market is a market buy", kind: "long_position", entry: 2000.22, withTick: true, expected: { side: "BUY", action: "MARKET" } },
    { name: "a long position below the ask is a buy limit", kind: "long_position", entry: 1990, withTick: true, expected: { side: "BUY", action: "LIMIT" } },
    { name: "a long position above the ask is a buy stop", kind: "long_position", entry: 2010, withTick: true, expected: { side: "BUY", action: "STOP" } },
    { name: "a short position above the bid is a sell limit", kind: "short_position", entry: 2010, withTick: true, expected: { side: "SELL", action: "LIMIT" } },
    { name: "without a quote it is a market order", kind: "short_position", entry: 1500, withTick: false, expected: { side: "SELL", action: "MARKET" } },
    { name: "other drawings give no draft", kind: "trend_line", entry: 2000, withTick: true, expected: null },
  ];
  it.each(cases)("$name", ({ kind, entry, withTick, expected }) => {
    const draft = orderDraftFromDrawing(
      { id: "d1", kind, entryPrice: entry, targetPrice: 2100, stopPrice: 1900 },
      "XAUUSD",
      withTick ? tick : undefined,
      0.01,
      NOW,
    );
    if (expected === null) {
      expect(draft).toBeNull();
      return;
    }
    expect(draft).toMatchObject({ ...expected, entryPrice: entry, tp: 2100, sl: 1900, sourceDrawingId: "d1", symbol: "XAUUSD" });
    expect(draft?.nonce).toBeGreaterThanOrEqual(NOW);
  });

  it("a drawing without its stop gives no draft", () => {
    expect(orderDraftFromDrawing({ id: "d", kind: "long_position", entryPrice: 1, targetPrice: 2 }, "X", undefined, 0.01)).toBeNull();
  });
});

describe("staged-order drags and the account's rules", () => {
  it("a stop dragged to or below zero stays one price step above it", async () => {
    await start();
    transport.push(symbolInfo());
    store.getState().stageOrder({ symbol: "XAUUSD", side: "SELL", action: "MARKET", entry: 0, sl: 2010, tp: 1990, volume: 0.1 });
    store.getState().moveStagedLevel("tp", -25);
    expect(data().stagedOrder?.tp).toBe(0.1);
    store.getState().moveStagedLevel("sl", 2012.345);
    expect(data().stagedOrder).toMatchObject({ sl: 2012.35, tp: 0.1 });
  });

  it("reads the rules at start, keeps the old view and the reason when a read fails, and refreshes every minute", async () => {
    vi.useFakeTimers();
    let fail = false;
    let reads = 0;
    store = createTerminalStore();
    transport = new RecordingTransport();
    store.getState().initialize(transport, {
      cloud: fakeCloud({
        getRiskRules: () => {
          reads++;
          return fail ? Promise.reject(new Error("down")) : Promise.resolve(riskView({ requireStopLoss: reads === 1 }));
        },
        getDisciplineRules: () => Promise.resolve(disciplineView({ confirmManualClose: true })),
      }),
    });
    await settle();
    expect(data().riskRules).toEqual(riskView({ requireStopLoss: true }));
    expect(data().disciplineRules).toEqual(disciplineView({ confirmManualClose: true }));
    fail = true;
    vi.advanceTimersByTime(60_000);
    await settle();
    expect([reads, data().riskRules?.rules.requireStopLoss, data().riskRulesError]).toEqual([2, true, "down"]);
    fail = false;
    vi.advanceTimersByTime(60_000);
    await settle();
    expect([data().riskRules, data().riskRulesError]).toEqual([riskView({ requireStopLoss: false }), null]);
    store.getState().dispose();
    vi.advanceTimersByTime(60_000);
    expect(reads).toBe(3);
  });
});

describe("the sign-in status", () => {
  it("binds the account's syncs on sign-in, keeps them through a failed read, and unbinds on sign-out", async () => {
    store = createTerminalStore();
    transport = new RecordingTransport();
    const answers: (() => Promise<CloudStatus>)[] = [
      () => Promise.resolve({ connected: true, email: "t@example.com", syncedTrades: 3 }),
      () => Promise.reject(new Error("Cannot reach cloud API: down")),
      () => Promise.resolve({ connected: true, email: "t@example.com", syncedTrades: 4, lastError: "upload failed" }),
      () => Promise.resolve({ connected: false, syncedTrades: 0 }),
    ];
    const bound: (string | null)[] = [];
    const cloud = fakeCloud({
      status: () => (answers.shift() ?? (() => Promise.reject(new Error("no more"))))(),
      getRiskRules: () => Promise.resolve(riskView()),
      getDisciplineRules: () => Promise.resolve(disciplineView()),
    });
    store.getState().initialize(transport, { cloud, onCloudAccount: (email) => bound.push(email) });
    await settle();
    expect(data().cloudStatus?.email).toBe("t@example.com");
    await store.getState().refreshCloudStatus();
    expect(data().cloudStatus?.syncedTrades).toBe(3);
    await store.getState().refreshCloudStatus();
    expect(data().cloudStatus?.lastError).toBe("upload failed");
    await store.getState().refreshCloudStatus();
    expect(data().cloudStatus?.connected).toBe(false);
    expect(bound).toEqual(["t@example.com", null]);
  });
});
