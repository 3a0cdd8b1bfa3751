/// <reference types="vite/client" />
import { describe, expect, it } from "vitest";
import inboundGolden from "../../../../../libs/mt5-bridge-core/tests/protocol/golden/inbound.jsonl?raw";
import uiMessagesGolden from "../../../../../libs/mt5-bridge-core/tests/protocol/golden/ui_messages.jsonl?raw";
import { TIMEFRAMES, readBridgeMessage, readBridgePayload, readClosedDeal, readPriceAlert, readSymbolListItem } from "./protocol";

/** The canonical lines the native protocol tests write and read back byte for byte. */
function goldenLines(text: string): string[] {
  return text.split("\n").filter((line) => line !== "");
}

const positionItem = {
  ticket: 84729104,
  symbol: "XAUUSD",
  side: "BUY",
  volume: 0.2,
  openPrice: 2641.5,
  sl: 2635,
  tp: 2656,
  profit: 74,
  swap: -0.6,
  openTime: 1700000000,
};

const dealItem = {
  dealTicket: 1,
  positionId: 0,
  symbol: "EURUSD",
  side: "SELL",
  volume: 1,
  openPrice: 1.1,
  closePrice: 1.2,
  sl: 0,
  tp: 0,
  commission: -3.5,
  swap: 0,
  netProfit: -100,
  openTime: 1,
  closeTime: 2,
};

function error(value: unknown): string {
  const r = readBridgeMessage(value);
  if (r.ok || r.ignored) throw new Error(`expected a read error, got ${JSON.stringify(r)}`);
  return r.error;
}

describe("golden lines shared with the native side", () => {
  // What the interface receives: the engine's own messages and the Expert Advisor's, bar the two
  // the engine keeps to itself.
  const lines = [...goldenLines(uiMessagesGolden), ...goldenLines(inboundGolden)].filter(
    (line) => !line.startsWith('{"type":"HELLO"') && !line.startsWith('{"type":"ACCOUNT_HEARTBEAT"'),
  );

  it("every message type has a line, and each reads as exactly the object it holds", () => {
    const types = new Set<string>();
    for (const line of lines) {
      const r = readBridgePayload(line);
      if (!r.ok) throw new Error(`${line}: ${JSON.stringify(r)}`);
      types.add(r.message.type);
      // Every key is present in a golden line, so a key read under another name or dropped shows here.
      expect(r.message, line).toStrictEqual(JSON.parse(line));
    }
    expect([...types].sort()).toEqual(
      [
        "TICK",
        "ACCOUNT_STATE",
        "POSITIONS",
        "PENDING_ORDERS",
        "SYMBOL_INFO",
        "RATES",
        "HISTORY",
        "SYMBOLS",
        "EXECUTION_ACK",
        "BRIDGE_STATUS",
        "CALENDAR_UPDATED",
        "CLOUD_LIVE",
        "ALERTS",
        "ALERT_FIRED",
      ].sort(),
    );
  });

  it("a required key left out of any record is refused by name", () => {
    const position = /"items":\[(\{"ticket".*?\})\]/.exec(lines.find((l) => l.startsWith('{"type":"POSITIONS"')) ?? "");
    expect(position).not.toBeNull();
    const item = JSON.parse(position?.[1] ?? "{}") as Record<string, unknown>;
    for (const key of Object.keys(item)) {
      const { [key]: _dropped, ...rest } = item;
      expect(error({ type: "POSITIONS", items: [rest] })).toBe(`POSITIONS.items[0]: missing field \`${key}\``);
    }
  });
});

describe("reading messages", () => {
  it("reads a positions message and drops keys the record does not have", () => {
    const r = readBridgeMessage({ type: "POSITIONS", items: [{ ...positionItem, magic: 770011 }] });
    expect(r).toEqual({ ok: true, message: { type: "POSITIONS", items: [positionItem] } });
  });

  it("the JSON text of the event payload is parsed; an object is accepted too", () => {
    const msg = { type: "TICK", symbol: "XAUUSD", bid: 1, ask: 2, spread: 18, ts: 5 };
    expect(readBridgePayload(JSON.stringify(msg))).toEqual({ ok: true, message: msg });
    expect(readBridgePayload(msg)).toEqual({ ok: true, message: msg });
    expect(readBridgePayload("{not json")).toMatchObject({ ok: false, ignored: false });
  });

  it.each([
    { name: "a position without swap", value: { type: "POSITIONS", items: [{ ...positionItem, swap: undefined }] }, text: "missing field `swap`" },
    { name: "a ticket as text", value: { type: "POSITIONS", items: [{ ...positionItem, ticket: "5" }] }, text: "expected an integer" },
    { name: "a fractional ticket", value: { type: "POSITIONS", items: [{ ...positionItem, ticket: 5.5 }] }, text: "expected an integer, got a floating-point number" },
    { name: "a ticket of 2^53", value: { type: "POSITIONS", items: [{ ...positionItem, ticket: 2 ** 53 }] }, text: "expected an integer within ±(2^53 − 1), got an integer outside the exact range" },
    { name: "a ticket of -2^53", value: { type: "POSITIONS", items: [{ ...positionItem, ticket: -(2 ** 53) }] }, text: "expected an integer within ±(2^53 − 1), got an integer outside the exact range" },
    { name: "a login of 1e21 from the JSON text", value: JSON.parse(`{"type":"ALERTS","accountLogin":1000000000000000000000,"items":[]}`) as unknown, text: "ALERTS.accountLogin: expected an integer within ±(2^53 − 1), got an integer outside the exact range" },
    { name: "a side in lower case", value: { type: "POSITIONS", items: [{ ...positionItem, side: "buy" }] }, text: "unknown variant `buy`, expected one of BUY, SELL" },
    { name: "items that are not a list", value: { type: "POSITIONS", items: {} }, text: "expected a list" },
    { name: "a tick without a bid", value: { type: "TICK", symbol: "X", ask: 1, spread: 1, ts: 1 }, text: "missing field `bid`" },
    { name: "an ack with a string success", value: { type: "EXECUTION_ACK", requestId: "a", success: "true", retcode: 1, orderTicket: null, dealTicket: null, errorMessage: null }, text: "expected a boolean" },
    { name: "an ack without dealTicket", value: { type: "EXECUTION_ACK", requestId: "a", success: true, retcode: 1, orderTicket: null, errorMessage: null }, text: "missing field `dealTicket`" },
    { name: "a status without accountLogin", value: { type: "BRIDGE_STATUS", mt5Connected: true, eaVersion: null }, text: "missing field `accountLogin`" },
    { name: "an account without its risk block", value: { type: "ACCOUNT_STATE", login: 1, serverTime: 1, balance: 1, equity: 1, margin: 1, freeMargin: 1 }, text: "missing field `risk`" },
    { name: "a deal whose initialSl is null", value: { type: "HISTORY", requestId: "h", items: [{ ...dealItem, initialSl: null }] }, text: "initialSl: expected a number" },
    { name: "rates with an unknown timeframe", value: { type: "RATES", requestId: "r", symbol: "X", timeframe: "M60", bars: [] }, text: "unknown variant `M60`" },
    { name: "not an object", value: "TICK", text: "expected an object" },
    { name: "no type", value: { symbol: "X" }, text: "missing field `type`" },
  ])("refuses $name", ({ value, text }) => {
    expect(error(value)).toContain(text);
  });

  it("integers up to ±(2^53 − 1) are read exactly", () => {
    for (const ticket of [Number.MAX_SAFE_INTEGER, Number.MIN_SAFE_INTEGER]) {
      expect(readBridgeMessage({ type: "POSITIONS", items: [{ ...positionItem, ticket }] })).toEqual({ ok: true, message: { type: "POSITIONS", items: [{ ...positionItem, ticket }] } });
    }
  });

  it("a type this interface does not know is ignored, not an error", () => {
    expect(readBridgeMessage({ type: "SOMETHING_NEW", x: 1 })).toEqual({ ok: false, ignored: true, type: "SOMETHING_NEW" });
  });

  it("a non-finite double arrives as null and is read as NaN, not as zero", () => {
    const r = readBridgeMessage({ type: "POSITIONS", items: [{ ...positionItem, profit: null }] });
    expect(r.ok && r.message.type === "POSITIONS" && Number.isNaN(r.message.items[0]?.profit)).toBe(true);
  });

  it("optional keys: before and pausedUntil only when present, mentorId and error omitted", () => {
    const rates = readBridgeMessage({ type: "RATES", requestId: "r", symbol: "X", timeframe: "M15", bars: [] });
    expect(rates.ok && "before" in rates.message).toBe(false);
    const alerts = readBridgeMessage({ type: "ALERTS", accountLogin: 1, items: [] });
    expect(alerts).toEqual({ ok: true, message: { type: "ALERTS", accountLogin: 1, items: [] } });
    const live = readBridgeMessage({ type: "CLOUD_LIVE", event: "mentor", mentorId: "m1" });
    expect(live).toEqual({ ok: true, message: { type: "CLOUD_LIVE", event: "mentor", mentorId: "m1" } });
    const risk = { dailyLossUsed: 0, dailyLossLimit: 0, maxLossUsed: 0, maxLossLimit: 0, isLocked: false, permanentLock: false, lockReason: null, lossStreak: 0 };
    const account = { type: "ACCOUNT_STATE", login: 1, serverTime: 1, balance: 1, equity: 1, margin: 1, freeMargin: 1 } as const;
    const plain = readBridgeMessage({ ...account, risk });
    expect(plain.ok && plain.message.type === "ACCOUNT_STATE" && "notice" in plain.message.risk).toBe(false);
    const noticed = readBridgeMessage({ ...account, risk: { ...risk, notice: "n" } });
    expect(noticed.ok && noticed.message.type === "ACCOUNT_STATE" && noticed.message.risk.notice).toBe("n");
  });
});

describe("records with defaults", () => {
  it("a deal without the metric fields reads them as 0", () => {
    expect(readClosedDeal(dealItem)).toMatchObject({ initialSl: 0, balanceAfter: 0, positionId: 0 });
  });

  it("a catalogue entry with only its name gets every default", () => {
    expect(readSymbolListItem({ name: "EURUSD" })).toEqual({
      name: "EURUSD",
      description: "",
      path: "",
      visible: false,
      tradeMode: "FULL",
      sessionOpen: true,
    });
    expect(() => readSymbolListItem({ name: "X", description: null })).toThrow("expected a string");
    expect(() => readSymbolListItem({ name: "X", visible: 1 })).toThrow("expected a boolean");
  });

  it("an alert with its four required keys gets the documented defaults", () => {
    expect(readPriceAlert({ id: "a", symbol: "XAUUSD", kind: "PRICE", condition: "CROSS_UP" })).toEqual({
      id: "a",
      symbol: "XAUUSD",
      kind: "PRICE",
      condition: "CROSS_UP",
      level: 0,
      timeframe: "M15",
      length: 14,
      source: "close",
      repeat: "ONCE",
      onBarClose: false,
      message: "",
      active: true,
      notifyTelegram: false,
      createdAt: 0,
      firedAt: 0,
      fireCount: 0,
    });
    expect(() => readPriceAlert({ id: "a", symbol: "X", kind: "PRICE" })).toThrow("missing field `condition`");
    expect(() => readPriceAlert({ symbol: "X", kind: "PRICE", condition: "CROSS" })).toThrow("missing field `id`");
    expect(() => readPriceAlert({ id: "a", symbol: "X", kind: "price", condition: "CROSS" })).toThrow("unknown variant");
  });
});

describe("timeframes shared with the desktop program", () => {
  it("order the timeframes shortest first, as the native side lists them", () => {
    expect(TIMEFRAMES).toEqual(["M1", "M5", "M15", "M30", "H1", "H4", "D1", "W1", "MN1"]);
  });
});
