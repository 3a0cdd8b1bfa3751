import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type {
  AlertFiredMessage,
  AlertsMessage,
  BridgeToFrontendMessage,
  ExecutionAckMessage,
  FrontendToBridgeCommand,
  PriceAlert,
} from "../protocol";
import { priceAlert } from "../testing";
import type { ConnectionState } from "../transport";
import { MOCK_ALERTS_KEY, MOCK_LOGIN, MockTransport, ORDER_NOT_FOUND, POSITION_NOT_FOUND } from "./mockTransport";

const NOW = Date.UTC(2026, 5, 10, 12, 0, 0);
const NOW_SEC = NOW / 1000;

let random = 0.49; // 0.49 leaves the price where it is
let mock: MockTransport;
let seen: BridgeToFrontendMessage[];

function of<T extends BridgeToFrontendMessage["type"]>(type: T): Extract<BridgeToFrontendMessage, { type: T }>[] {
  return seen.filter((m): m is Extract<BridgeToFrontendMessage, { type: T }> => m.type === type);
}
function last<T extends BridgeToFrontendMessage["type"]>(type: T): Extract<BridgeToFrontendMessage, { type: T }> {
  const all = of(type);
  const m = all[all.length - 1];
  if (!m) throw new Error(`no ${type} yet`);
  return m;
}
function lastAck(): ExecutionAckMessage {
  return last("EXECUTION_ACK");
}
async function send(command: FrontendToBridgeCommand): Promise<void> {
  await mock.send(command);
}
function order(side: "BUY" | "SELL", volume: number, symbol = "XAUUSD", action: "MARKET" | "LIMIT" | "STOP" = "MARKET", price = 0) {
  return { type: "ORDER_SEND" as const, requestId: `ord_${seen.length}`, symbol, action, side, volume, price, sl: 0, tp: 0, comment: "Varnello" };
}
function alert(overrides: Partial<PriceAlert> = {}): PriceAlert {
  return priceAlert({ id: "a1", level: 2645, createdAt: NOW_SEC, ...overrides });
}

beforeEach(async () => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  localStorage.clear();
  random = 0.49;
  seen = [];
  mock = new MockTransport({ random: () => random });
  mock.subscribe((m) => seen.push(m));
  await mock.connect();
});

afterEach(async () => {
  await mock.disconnect();
  vi.useRealTimers();
});

describe("connection and the clock", () => {
  it("connect announces the account's bridge and the active symbol, then ticks every 250 ms", () => {
    expect(seen.slice(0, 2)).toMatchObject([
      { type: "BRIDGE_STATUS", mt5Connected: true, eaVersion: "0.8.0-sim", accountLogin: MOCK_LOGIN },
      { type: "SYMBOL_INFO", symbol: "XAUUSD", digits: 2, point: 0.01, tickSize: 0.01, tickValue: 1, contractSize: 100 },
    ]);
    vi.advanceTimersByTime(250);
    expect(seen.slice(2).map((m) => m.type)).toEqual(["TICK", "ACCOUNT_STATE", "POSITIONS", "PENDING_ORDERS"]);
    expect(last("TICK")).toEqual({ type: "TICK", symbol: "XAUUSD", bid: 2645.2, ask: 2645.38, spread: 18, ts: NOW + 250 });
  });

  it("values the start position at the bid and reports the account", () => {
    vi.advanceTimersByTime(250);
    const [p] = last("POSITIONS").items;
    expect(p).toMatchObject({ ticket: 84729104, symbol: "XAUUSD", side: "BUY", volume: 0.2, openPrice: 2641.5, profit: 74, swap: -0.6 });
    expect(last("ACCOUNT_STATE")).toMatchObject({
      login: MOCK_LOGIN,
      balance: 10000,
      equity: 10073.4,
      margin: 240,
      freeMargin: 9833.4,
      risk: { dailyLossUsed: 0, dailyLossLimit: 300, maxLossLimit: 800, isLocked: false, lockReason: null },
    });
  });

  it("the price moves by a share of the base price; disconnect stops the clock", async () => {
    random = 0.99;
    vi.advanceTimersByTime(250);
    expect(last("TICK").bid).toBe(2645.33); // 2645.2 + 0.5 × 0.0001 × 2645.2
    const states: ConnectionState[] = [];
    mock.onConnectionState((s) => states.push(s));
    expect(states).toEqual([]); // no call at once
    await mock.disconnect();
    expect(states).toEqual(["disconnected"]);
    const count = seen.length;
    vi.advanceTimersByTime(1000);
    expect(seen.length).toBe(count);
  });
});

describe("orders", () => {
  it("a market buy opens at the ask with the next ticket", async () => {
    await send(order("BUY", 0.5));
    expect(lastAck()).toMatchObject({ success: true, retcode: 10009, orderTicket: 84729200, dealTicket: 84730200, errorMessage: null });
    expect(last("POSITIONS").items.at(-1)).toMatchObject({ ticket: 84729200, side: "BUY", volume: 0.5, openPrice: 2645.38, profit: 0 });
  });

  it("a buy limit waits until the ask falls to its price, and fills at the ask", async () => {
    await send(order("BUY", 0.1, "XAUUSD", "LIMIT", 2645.1));
    expect(lastAck()).toMatchObject({ success: true, orderTicket: 84729200, dealTicket: null });
    expect(last("PENDING_ORDERS").items).toHaveLength(1);
    random = 0; // the price falls by 0.49 × 0.0001 × 2645.2 ≈ 0.13 a tick
    vi.advanceTimersByTime(250);
    expect(last("PENDING_ORDERS").items).toHaveLength(1); // ask 2645.25
    vi.advanceTimersByTime(250);
    expect(last("PENDING_ORDERS").items).toHaveLength(1); // ask 2645.12
    vi.advanceTimersByTime(250);
    const ask = last("TICK").ask;
    expect(ask).toBeLessThanOrEqual(2645.1);
    expect(last("PENDING_ORDERS").items).toHaveLength(0);
    expect(last("POSITIONS").items.find((p) => p.ticket === 84729200)).toMatchObject({ openPrice: ask, volume: 0.1 });
  });

  it("once the daily loss reaches 300 every order is refused with the lock reason", async () => {
    await send(order("SELL", 25)); // the spread alone costs 0.18 × 100 × 25 = 450, short of the 800 drawdown limit
    vi.advanceTimersByTime(250);
    const risk = last("ACCOUNT_STATE").risk;
    expect(risk.isLocked).toBe(true);
    expect(risk.lockReason).toMatch(/^Daily loss limit breached: \$\d+\.\d{2} \/ \$300\.00$/);
    const reason = risk.lockReason ?? "";
    await expect(mock.send(order("BUY", 0.01))).rejects.toThrow(reason);
    expect(lastAck()).toMatchObject({ success: false, retcode: 10036, errorMessage: reason });
    // Closing still works while locked.
    await send({ type: "CLOSE_ALL", requestId: "flatten_1" });
    expect(lastAck().success).toBe(true);
    await expect(mock.send(order("BUY", 0.01))).rejects.toThrow(reason);
  });

  it.each([
    { symbol: "BTCUSD", side: "SELL" as const, text: "BTCUSD: The broker allows only buy orders on this symbol" },
    { symbol: "AAPL", side: "BUY" as const, text: "AAPL: Market closed" },
    { symbol: "USDZAR", side: "BUY" as const, text: "USDZAR: Trading is disabled for this symbol by the broker" },
    { symbol: "USDTRY", side: "SELL" as const, text: "USDTRY: Close-only: the broker allows closing positions but no new orders" },
  ])("$symbol $side is refused by the broker's trade mode", async ({ symbol, side, text }) => {
    await expect(mock.send(order(side, 0.1, symbol))).rejects.toThrow(text);
    expect(lastAck()).toMatchObject({ success: false, retcode: 10036, errorMessage: text });
  });

  it("a non-positive volume is refused", async () => {
    await expect(mock.send(order("BUY", 0))).rejects.toThrow("Invalid volume");
  });

  it("pending orders can be modified and cancelled; unknown tickets fail", async () => {
    await send(order("SELL", 0.1, "XAUUSD", "LIMIT", 2650));
    await send({ type: "MODIFY_ORDER", requestId: "modord_1", ticket: 84729200, price: 2651, sl: 2660, tp: 2640 });
    expect(lastAck().success).toBe(true);
    expect(last("PENDING_ORDERS").items[0]).toMatchObject({ price: 2651, sl: 2660, tp: 2640 });
    await send({ type: "CANCEL_ORDER", requestId: "cancel_1", ticket: 84729200 });
    expect(lastAck().success).toBe(true);
    expect(last("PENDING_ORDERS").items).toEqual([]);
    for (const command of [
      { type: "CANCEL_ORDER" as const, requestId: "cancel_2", ticket: 84729200 },
      { type: "MODIFY_ORDER" as const, requestId: "modord_2", ticket: 1, price: 1, sl: 0, tp: 0 },
    ]) {
      await send(command);
      expect(lastAck()).toMatchObject({ requestId: command.requestId, success: false, retcode: 10036, errorMessage: ORDER_NOT_FOUND });
    }
  });
});

describe("positions", () => {
  it("modify sets the stops; an unknown ticket gets a failed acknowledgement", async () => {
    await send({ type: "MODIFY_POSITION", requestId: "edit_1", ticket: 84729104, sl: 2640, tp: 2660 });
    expect(lastAck()).toMatchObject({ success: true, orderTicket: 84729104, dealTicket: null });
    expect(last("POSITIONS").items[0]).toMatchObject({ sl: 2640, tp: 2660 });
    await send({ type: "MODIFY_POSITION", requestId: "edit_2", ticket: 999, sl: 1, tp: 2 });
    expect(lastAck()).toMatchObject({ requestId: "edit_2", success: false, retcode: 10036, errorMessage: POSITION_NOT_FOUND });
  });

  it("a partial close leaves the rest open and records a deal for the closed part only", async () => {
    await send({ type: "CLOSE_POSITION", requestId: "part_1", ticket: 84729104, volume: 0.05 });
    expect(lastAck()).toMatchObject({ success: true, dealTicket: 84729200 });
    expect(last("POSITIONS").items[0]).toMatchObject({ ticket: 84729104, volume: 0.15, profit: 55.5 });
    await send({ type: "GET_HISTORY", requestId: "hist_1", fromTimestamp: NOW_SEC - 60, toTimestamp: 0 });
    expect(last("HISTORY").items).toEqual([
      expect.objectContaining({ dealTicket: 84729200, positionId: 84729104, volume: 0.05, closePrice: 2645.2, netProfit: 18.5 }),
    ]);
    vi.advanceTimersByTime(250);
    expect(last("ACCOUNT_STATE").balance).toBe(10018.5);
  });

  it("closing with volume 0 closes the whole position; an unknown ticket fails", async () => {
    await send({ type: "CLOSE_POSITION", requestId: "cls_1", ticket: 84729104, volume: 0 });
    expect(last("POSITIONS").items).toEqual([]);
    await send({ type: "CLOSE_POSITION", requestId: "cls_2", ticket: 84729104, volume: 0 });
    expect(lastAck()).toMatchObject({ requestId: "cls_2", success: false, retcode: 10036, errorMessage: POSITION_NOT_FOUND });
  });

  it("close all records each position, removes pending orders and acknowledges with no tickets", async () => {
    await send(order("SELL", 0.1));
    await send(order("BUY", 0.1, "XAUUSD", "LIMIT", 2600));
    await send({ type: "CLOSE_ALL", requestId: "flatten_1" });
    expect(lastAck()).toMatchObject({ success: true, orderTicket: null, dealTicket: null });
    expect(last("POSITIONS").items).toEqual([]);
    expect(last("PENDING_ORDERS").items).toEqual([]);
    await send({ type: "GET_HISTORY", requestId: "hist_1", fromTimestamp: NOW_SEC, toTimestamp: 0 });
    expect(last("HISTORY").items.map((d) => d.positionId).sort()).toEqual([84729104, 84729200]);
  });

  it("each symbol keeps its own price: a position elsewhere is valued and closed at its own quote", async () => {
    await send({ type: "SUBSCRIBE_SYMBOL", symbol: "EURUSD" });
    expect(last("SYMBOL_INFO")).toMatchObject({ symbol: "EURUSD", digits: 5, contractSize: 100000 });
    await send(order("BUY", 1, "EURUSD"));
    expect(last("POSITIONS").items.at(-1)).toMatchObject({ symbol: "EURUSD", openPrice: 1.05432 });
    random = 0.99;
    vi.advanceTimersByTime(250); // EURUSD moves up by 0.5 × 0.0001 × 1.0542 ≈ 0.00005
    const eurBid = last("TICK").bid;
    await send({ type: "SUBSCRIBE_SYMBOL", symbol: "XAUUSD" });
    vi.advanceTimersByTime(1000); // gold moves, EURUSD does not
    const eur = last("POSITIONS").items.find((p) => p.symbol === "EURUSD");
    const expected = Math.round((eurBid - 1.05432) / 0.00001);
    expect(eur?.profit).toBe(expected);
    await send({ type: "CLOSE_POSITION", requestId: "cls_1", ticket: eur?.ticket ?? 0, volume: 0 });
    await send({ type: "GET_HISTORY", requestId: "hist_1", fromTimestamp: NOW_SEC, toTimestamp: 0 });
    expect(last("HISTORY").items[0]).toMatchObject({ symbol: "EURUSD", closePrice: eurBid, netProfit: expected });
    // Coming back to a symbol keeps its price instead of jumping to the base price.
    await send({ type: "SUBSCRIBE_SYMBOL", symbol: "EURUSD" });
    expect(last("TICK")).toMatchObject({ symbol: "EURUSD", bid: eurBid });
  });
});

describe("data requests", () => {
  it("history: every deal since fromTimestamp with toTimestamp 0, or the range asked", async () => {
    await send({ type: "GET_HISTORY", requestId: "hist_1", fromTimestamp: 0, toTimestamp: 0 });
    const all = last("HISTORY");
    expect(all.requestId).toBe("hist_1");
    expect(all.items.map((d) => d.dealTicket)).toEqual([55100000, 55100001, 55100002]);
    expect(all.items[0]).toMatchObject({ symbol: "XAUUSD", side: "BUY", volume: 0.3, commission: -3.5, closeTime: NOW_SEC - 3 * 86400 });
    expect(all.items[0]?.openTime).toBe(NOW_SEC - 3 * 86400 - 5400);
    await send({ type: "GET_HISTORY", requestId: "hist_2", fromTimestamp: NOW_SEC - 2.5 * 86400, toTimestamp: NOW_SEC - 1.5 * 86400 });
    expect(last("HISTORY").items.map((d) => d.symbol)).toEqual(["EURUSD"]);
  });

  it("symbols come in two batches, the first half with done false", async () => {
    await send({ type: "GET_SYMBOLS", requestId: "symbols_1" });
    const batches = of("SYMBOLS");
    expect(batches.map((b) => [b.requestId, b.items.length, b.done])).toEqual([
      ["symbols_1", 15, false],
      ["symbols_1", 15, true],
    ]);
    const btc = batches[1]?.items.find((i) => i.name === "BTCUSD");
    expect(btc).toEqual({ name: "BTCUSD", description: "Bitcoin vs US Dollar", path: "Crypto\\BTCUSD", visible: false, tradeMode: "LONG_ONLY", sessionOpen: true });
  });

  it("rates answer with the request id, at most 5000 bars, oldest first, before the time asked", async () => {
    await send({ type: "GET_RATES", requestId: "rates_1", symbol: "XAUUSD", timeframe: "H1", count: 10 });
    const newest = last("RATES");
    expect(newest.requestId).toBe("rates_1");
    expect("before" in newest).toBe(false);
    expect(newest.bars).toHaveLength(10);
    expect(newest.bars.at(-1)?.time).toBe(Math.floor(NOW_SEC / 3600) * 3600);
    const oldest = newest.bars[0]?.time ?? 0;
    await send({ type: "GET_RATES", requestId: "rates_older_1", symbol: "XAUUSD", timeframe: "H1", count: 9000, before: oldest });
    const older = last("RATES");
    expect(older.before).toBe(oldest);
    expect(older.bars).toHaveLength(5000);
    expect(older.bars.at(-1)?.time).toBe(oldest - 3600);
  });
});

describe("alerts", () => {
  it("accepts, stores and lists an alert; refuses an invalid one with the reason", async () => {
    await send({ type: "SET_ALERT", ...alert({ message: 'say "hi"\nnow' }) });
    const list = last("ALERTS");
    expect(list.error).toBeUndefined();
    expect(list.items[0]?.message).toBe("say hi now");
    expect(JSON.parse(localStorage.getItem(MOCK_ALERTS_KEY) ?? "[]")).toHaveLength(1);
    await send({ type: "SET_ALERT", ...alert({ id: "a2", kind: "RSI", level: 100 }) });
    expect(last("ALERTS")).toMatchObject({ error: "RSI level must be between 0 and 100" });
    expect(last("ALERTS").items).toHaveLength(1);
    await send({ type: "DELETE_ALERT", id: "a1" });
    expect(last("ALERTS").items).toEqual([]);
  });

  it("allows at most 200 alerts per account, replacing by id", async () => {
    for (let i = 0; i < 200; i++) await send({ type: "SET_ALERT", ...alert({ id: `a${i}` }) });
    await send({ type: "SET_ALERT", ...alert({ id: "extra" }) });
    expect(last("ALERTS")).toMatchObject({ error: "At most 200 alerts per account" });
    await send({ type: "SET_ALERT", ...alert({ id: "a5", level: 2700 }) });
    const list: AlertsMessage = last("ALERTS");
    expect(list.error).toBeUndefined();
    expect(list.items).toHaveLength(200);
    expect(list.items.find((a) => a.id === "a5")?.level).toBe(2700);
  });

  it("a once alert fires on the crossing, turns inactive and survives a reload", async () => {
    await send({ type: "SET_ALERT", ...alert({ level: 2645.0 }) });
    vi.advanceTimersByTime(250); // bid 2645.20 above the level: the side is remembered
    expect(of("ALERT_FIRED")).toEqual([]);
    random = 0;
    vi.advanceTimersByTime(500); // 2645.07, then 2644.94: crossed down
    const fired: AlertFiredMessage[] = of("ALERT_FIRED");
    expect(fired).toHaveLength(1);
    expect(fired[0]).toMatchObject({ id: "a1", accountLogin: MOCK_LOGIN, direction: "DOWN", level: 2645, repeat: "ONCE" });
    expect(fired[0]?.eventId).toMatch(/^a1-1-\d+$/);
    expect(fired[0]?.price).toBe(fired[0]?.value);
    const stored = last("ALERTS").items[0];
    expect(stored).toMatchObject({ active: false, fireCount: 1, firedAt: Math.floor((NOW + 750) / 1000) });
    const reloaded = new MockTransport();
    const lists: AlertsMessage[] = [];
    reloaded.subscribe((m) => {
      if (m.type === "ALERTS") lists.push(m);
    });
    await reloaded.send({ type: "GET_ALERTS" });
    expect(lists[0]?.items[0]).toMatchObject({ id: "a1", active: false, fireCount: 1 });
  });

  it("stored alerts that cannot be read are dropped", async () => {
    localStorage.setItem(MOCK_ALERTS_KEY, JSON.stringify([{ id: "x" }, alert({ id: "ok" })]));
    const reloaded = new MockTransport();
    const lists: AlertsMessage[] = [];
    reloaded.subscribe((m) => {
      if (m.type === "ALERTS") lists.push(m);
    });
    await reloaded.send({ type: "GET_ALERTS" });
    expect(lists[0]?.items.map((a) => a.id)).toEqual(["ok"]);
  });
});

describe("load runs", () => {
  it("a step with several quotes sends each quote and the account once", () => {
    const busy = new MockTransport({ now: () => NOW, random: () => 0.99, quotesPerTick: 3 });
    const got: BridgeToFrontendMessage[] = [];
    busy.subscribe((m) => got.push(m));
    busy.tick();
    const bids = got.flatMap((m) => (m.type === "TICK" ? [m.bid] : []));
    expect(bids).toHaveLength(3);
    expect(bids[0]).toBeLessThan(bids[2] ?? 0);
    expect(got.filter((m) => m.type === "ACCOUNT_STATE")).toHaveLength(1);
  });
});
