// What keeping a backtest session costs: storing a running session with 2,000 closed trades
// (the record and the list rewritten, as every accepted trade does) beside a plain loop over
// the trades and a plain JSON text of the account, and the size of the compact cloud form per
// 1,000 trades beside the record kept on this computer.

import { afterAll, bench, describe } from "vitest";
import { mean, timed } from "./timing";
import { cloudFormOf, readStoredSession, type StoredSession } from "../../apps/desktop/ui/src/backtest/sessionRecords";
import { BacktestSessions } from "../../apps/desktop/ui/src/backtest/sessions";
import { newBacktestAccount, type BacktestAccount, type ClosedTrade } from "../../apps/desktop/ui/src/backtest/simulator";
import { FakeReplay, fakeTerminal } from "../../apps/desktop/ui/src/backtest/testing";
import { symbolInfo } from "../../apps/desktop/ui/src/terminal/testing";

/** The page's storage, in memory: the benchmarks run outside a browser. */
class MemoryStorage implements Storage {
  private readonly map = new Map<string, string>();
  get length() {
    return this.map.size;
  }
  clear() {
    this.map.clear();
  }
  getItem(key: string) {
    return this.map.get(key) ?? null;
  }
  key(i: number) {
    return [...this.map.keys()][i] ?? null;
  }
  removeItem(key: string) {
    this.map.delete(key);
  }
  setItem(key: string, value: string) {
    this.map.set(key, String(value));
  }
}
Object.defineProperty(globalThis, "localStorage", { value: new MemoryStorage(), configurable: true });

const T0 = Date.UTC(2024, 2, 4, 8) / 1000;
const POINT = 0.00001;
const EURUSD = symbolInfo({ symbol: "EURUSD", digits: 5, point: POINT, tickSize: POINT, tickValue: 1 });
const TRADES = 2000;

const trade = (id: number): ClosedTrade => {
  const net = Math.round(Math.sin(id * 1.7) * 8000) / 100;
  return {
    id,
    side: id % 2 === 0 ? "BUY" : "SELL",
    volume: 0.37,
    entryPrice: 1.08731,
    entryTime: T0 + id * 600,
    exitPrice: 1.08912,
    exitTime: T0 + id * 600 + 420,
    sl: 1.08531,
    tp: id % 3 === 0 ? null : 1.09131,
    profit: net,
    commission: 2.59,
    net: Math.round((net - 2.59) * 100) / 100,
    reason: id % 3 === 0 ? "MANUAL" : id % 3 === 1 ? "TP" : "SL",
    r: Math.round(Math.sin(id) * 300) / 100,
  };
};

const replay = new FakeReplay([]);
const sessions = new BacktestSessions({ main: true, terminal: fakeTerminal({ symbolInfos: { EURUSD } }), replay, now: () => Date.now() });
replay.store.setState({ phase: "ready", runId: 1, symbol: "EURUSD", timeframe: "M15", cursor: T0 });
const base = newBacktestAccount({ symbol: "EURUSD", digits: 5, point: POINT, tickSize: POINT, tickValue: 1, volumeMin: 0.01, volumeMax: 100, volumeStep: 0.01 }, sessions.store.getState().settings, 1.0875, T0);
const trades = Array.from({ length: TRADES }, (_, i) => trade(i + 1));
const account: BacktestAccount = { ...base, trades, nextId: TRADES + 1, time: T0 + TRADES * 600 };
sessions.store.setState({
  session: { id: "0b4f8a52-4c3e-4b9a-9d1e-2f6a7c8b9d01", runId: 1, symbol: "EURUSD", timeframe: "M15", replayFrom: T0 },
  account,
  cursor: account.time,
  processedUntil: account.time,
});
// A few other sessions in the list, as a trader who kept some has.
for (let k = 0; k < 20; k++) {
  localStorage.setItem(`tj.backtest.x${k}`, "x".repeat(100));
}

let sink = 0;

describe("backtest sessions", () => {
  bench("storeSession, 2,000 trades", timed("store", () => sessions.storeSession()), { iterations: 200 });
  bench("plain loop over the trades", timed("plain", () => {
    let s = 0;
    for (const t of trades) s += t.net + t.exitTime;
    sink += s;
  }), { iterations: 200 });
  bench("plain JSON text of the account", timed("json", () => (sink += JSON.stringify(account).length)), { iterations: 200 });
});

afterAll(() => {
  const record = readStoredSession("0b4f8a52-4c3e-4b9a-9d1e-2f6a7c8b9d01") as StoredSession;
  if (record.account.trades.length !== TRADES) throw new Error("the session was not stored");
  const ms = (x: number) => `${x.toFixed(3)} ms`;
  const per1000 = (bytes: number) => Math.round((bytes / TRADES) * 1000);
  const cloudBytes = new TextEncoder().encode(JSON.stringify(cloudFormOf(record))).length;
  const localBytes = new TextEncoder().encode(JSON.stringify(record)).length;
  const store = mean("store");
  console.log(`backtest storeSession with 2,000 trades: ${ms(store)} (goal 10 ms); plain loop ${ms(mean("plain"))}, ratio ${(store / Math.max(1e-6, mean("plain"))).toFixed(1)}x; plain JSON text ${ms(mean("json"))}, ratio ${(store / Math.max(1e-6, mean("json"))).toFixed(1)}x`);
  console.log(`backtest compact cloud form: ${per1000(cloudBytes).toLocaleString("en-US")} bytes per 1,000 trades (${Math.floor((1_048_576 / cloudBytes) * TRADES).toLocaleString("en-US")} trades fit in 1 MiB); the record kept here ${per1000(localBytes).toLocaleString("en-US")} bytes per 1,000, ratio ${(cloudBytes / localBytes).toFixed(2)}x`);
  if (sink === -1) console.log(sink);
});
