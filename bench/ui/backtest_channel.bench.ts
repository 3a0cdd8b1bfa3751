// The main window's state message on the backtest channel for an account with 2,000 closed
// trades: the channel joined by the main window, which posts its state at once, and left
// again; beside a plain loop that copies the same trades into new objects.

import { afterAll, bench, describe } from "vitest";
import { setupBacktestChannel, type BacktestState } from "../../apps/desktop/ui/src/tradingMode/channel";
import { mean, timed } from "./timing";

const TRADES = 2_000;
const T0 = Date.UTC(2025, 0, 6) / 1000;

// The simulated account's closed trades, field for field as the simulator keeps them.
const trades = Array.from({ length: TRADES }, (_, i) => ({
  id: i + 1,
  side: i % 2 === 0 ? "BUY" : "SELL",
  volume: 0.1 + (i % 5) / 10,
  entryPrice: 2600 + (i % 97) / 10,
  entryTime: T0 + i * 900,
  exitPrice: 2601 + (i % 89) / 10,
  exitTime: T0 + i * 900 + 600,
  sl: 2590,
  tp: 2620,
  reason: i % 3 === 0 ? "SL" : "TP",
  profit: ((i % 41) - 20) * 3.5,
  commission: 0.7,
  net: ((i % 41) - 20) * 3.5 - 0.7,
  r: i % 7 === 0 ? null : ((i % 41) - 20) / 10,
}));
const account = { spec: { symbol: "XAUUSD", digits: 2, point: 0.01 }, settings: { spreadPoints: 18, commissionPerLot: 7 }, balance: 10_000, positions: [], orders: [], trades, nextId: TRADES + 1, bid: 2650, time: T0 + TRADES * 900 };
const state: BacktestState = { session: { id: "8f14e45f-ceea-467f-a0e6-1c3c1e1b0b5a", symbol: "XAUUSD" }, account, error: null, warnings: [], settings: {}, rules: {} };
const backtest = { get: () => state, subscribe: () => () => undefined, runCommand: () => true, setRules: () => undefined, mirror: () => undefined };
const replay = { get: () => ({ phase: "playing", symbol: "XAUUSD", timeframe: "M15", cursor: account.time }), subscribe: () => () => undefined };

let sink = 0;
// Another window listening, as a panel would: the message is copied out to it.
const panel = new BroadcastChannel("varnello:backtest");
let received = 0;
panel.onmessage = () => received++;

describe("backtest channel, account with 2,000 trades", () => {
  bench("main window's state post", timed("channel-state", () => setupBacktestChannel({ main: true, backtest, replay })()), { time: 1500, warmupTime: 300 });
  bench(
    "plain loop: copy the trades",
    timed("channel-base", () => {
      const copy = new Array<unknown>(trades.length);
      for (let i = 0; i < trades.length; i++) copy[i] = { ...trades[i] };
      sink += copy.length;
    }),
    { time: 1500, warmupTime: 300 },
  );
});

afterAll(() => {
  const t = mean("channel-state");
  const base = mean("channel-base");
  console.log(`backtest channel state post, account with ${TRADES} trades: ${t.toFixed(3)} ms (goal < 2 ms); plain copy loop ${base.toFixed(3)} ms, ratio ${(t / base).toFixed(1)}x`);
  console.log(`  (${received} state messages reached the listening window)`);
  panel.close();
  if (sink === -1) console.log(sink);
});
