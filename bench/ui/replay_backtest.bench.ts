// The replay's and the backtest's costs: the simulated account over a million minutes with
// nothing open and with ten open items beside 2,000 closed trades, the report over 10,000
// trades, one replay frame on H1 and MN1 with every minute held, and one history merge. Each
// figure is printed beside a plain loop over the same bars in the same run, and the ratio.

import { afterAll, bench, describe } from "vitest";
import { applyBars, backtestStats, marketOrder, newBacktestAccount, placeOrder, type BacktestAccount, type ClosedTrade } from "../../apps/desktop/ui/src/backtest/simulator";
import { advanceCursor, frameAt } from "../../apps/desktop/ui/src/replay/frame";
import { mergeBars } from "../../apps/desktop/ui/src/replay/history";
import { aggregateBars } from "../../apps/desktop/ui/src/replay/testing";
import { mean, p95, record, timed } from "./timing";
import type { OhlcvBar } from "../../apps/desktop/ui/src/terminal/protocol";

const MINUTES = 1_000_000;
const T0 = Date.UTC(2020, 0, 6) / 1000;
const minutes: OhlcvBar[] = [];
{
  let price = 1.1;
  for (let i = 0; i < MINUTES; i++) {
    // Weekdays only, as a broker's minutes are.
    const week = Math.floor(i / 7200);
    const time = T0 + week * 7 * 86_400 + (i % 7200) * 60;
    const open = price;
    price = Math.round((price + Math.sin(i / 53) * 0.00004 + Math.cos(i / 7) * 0.00002) * 1e5) / 1e5;
    minutes.push({ time, open, high: Math.max(open, price) + 0.00005, low: Math.min(open, price) - 0.00005, close: price, volume: 10 });
  }
}

const SPEC = { symbol: "EURUSD", digits: 5, point: 0.00001, tickSize: 0.00001, tickValue: 1, volumeMin: 0.01, volumeMax: 100, volumeStep: 0.01 };
const empty = newBacktestAccount(SPEC, { initialBalance: 10_000, spreadPoints: 10, commissionPerLot: 0 }, 1.1, T0);

const trade = (id: number, net: number): ClosedTrade => ({
  id,
  side: id % 2 === 0 ? "BUY" : "SELL",
  volume: 1,
  entryPrice: 1.1,
  entryTime: T0 + id * 60,
  exitPrice: 1.1,
  exitTime: T0 + id * 60 + 30,
  sl: 1.09,
  tp: null,
  profit: net,
  commission: 0,
  net,
  reason: "MANUAL",
  r: net / 100,
});

// Ten open items far from every price the bars reach, so none fills and every bar tests all.
function busyAccount(): BacktestAccount {
  let a: BacktestAccount = { ...empty, trades: Array.from({ length: 2000 }, (_, i) => trade(i + 1, Math.sin(i) * 50)), nextId: 2001 };
  for (let k = 0; k < 5; k++) {
    const r = marketOrder(a, k % 2 === 0 ? "BUY" : "SELL", 0.1, k % 2 === 0 ? 0.5 : 2, k % 2 === 0 ? 2 : 0.5);
    if (r.ok) a = r.account;
    const o = placeOrder(a, k % 2 === 0 ? "BUY" : "SELL", "LIMIT", k % 2 === 0 ? 0.6 : 1.9, 0.1, null, null);
    if (o.ok) a = o.account;
  }
  if (a.positions.length + a.orders.length !== 10) throw new Error("the busy account needs ten open items");
  return a;
}
const busy = busyAccount();
const trades10k = Array.from({ length: 10_000 }, (_, i) => trade(i + 1, Math.sin(i * 1.3) * 80));

const h1 = aggregateBars(minutes, "H1");
const mn1 = aggregateBars(minutes, "MN1");
const sourceH1 = { bars: h1, step: 3600, m1: minutes, m1From: minutes[0]?.time ?? 0 };
const sourceMN1 = { bars: mn1, step: 2_592_000, m1: minutes, m1From: minutes[0]?.time ?? 0 };

const list30k = minutes.slice(100_000, 130_000);
const page3k = minutes.slice(97_000, 100_000);
const overlap3k = minutes.slice(98_500, 101_500);

let sink = 0;

function plainPass(bars: readonly OhlcvBar[], from = 0, to = bars.length) {
  let s = 0;
  for (let i = from; i < to; i++) {
    const b = bars[i] as OhlcvBar;
    s += b.high - b.low + b.close;
  }
  sink += s;
}

/** One frame per step of 1/20 of a bar, over a stretch of the bars, with every minute held. */
function frames(src: typeof sourceH1, name: string, baseName: string, count: number) {
  let cursor = (src.bars[1] as OhlcvBar).time + 1;
  for (let k = 0; k < count; k++) {
    const t0 = performance.now();
    const next = advanceCursor(src.bars, src.step, cursor, src.step / 20);
    if (next === null) break;
    cursor = next;
    const f = frameAt(src, cursor);
    sink += f.closedCount;
    const t1 = performance.now();
    // The plain loop reads the same minutes the forming bar is built from.
    const open = f.forming?.time ?? cursor;
    let i = 0;
    let hi = src.m1.length;
    while (i < hi) {
      const mid = (i + hi) >> 1;
      if ((src.m1[mid] as OhlcvBar).time < open) i = mid + 1;
      else hi = mid;
    }
    let j = i;
    while (j < src.m1.length && (src.m1[j] as OhlcvBar).time < cursor) j++;
    plainPass(src.m1, i, j);
    const t2 = performance.now();
    record(name, t1 - t0);
    record(baseName, t2 - t1);
  }
}

describe("backtest", () => {
  bench("applyBars, nothing open", timed("idle", () => (sink += applyBars(empty, minutes).bid)), { iterations: 10 });
  bench("plain loop over the bars", timed("plain", () => plainPass(minutes)), { iterations: 10 });
  bench("applyBars, 10 open, 2,000 closed", timed("busy", () => (sink += applyBars(busy, minutes).bid)), { iterations: 5 });
  bench("backtestStats, 10,000 trades", timed("stats", () => (sink += backtestStats(10_000, trades10k).net)), { iterations: 50 });
  bench("plain loop over the trades", timed("statsPlain", () => {
    let s = 0;
    for (const t of trades10k) s += t.net;
    sink += s;
  }), { iterations: 50 });
});

describe("replay", () => {
  bench("frames on H1", () => frames(sourceH1, "frameH1", "frameH1Plain", 2000), { iterations: 3 });
  bench("frames on MN1", () => frames(sourceMN1, "frameMN1", "frameMN1Plain", 400), { iterations: 3 });
  bench("mergeBars(30,000, 3,000)", timed("merge", () => (sink += mergeBars(page3k, list30k).length)), { iterations: 200 });
  bench("mergeBars overlapping", timed("mergeOverlap", () => (sink += mergeBars(list30k, overlap3k).length)), { iterations: 200 });
  bench("plain copy of the bars", timed("mergePlain", () => (sink += page3k.concat(list30k).length)), { iterations: 200 });
});

afterAll(() => {
  const ms = (x: number) => `${x.toFixed(3)} ms`;
  // A frame on H1 takes a few microseconds: milliseconds to three places would round it away.
  const us = (x: number) => `${(x * 1000).toFixed(1)} µs`;
  const rate = (name: string) => MINUTES / (mean(name) / 1000);
  const k = (x: number) => `${Math.round(x).toLocaleString("en-US")}`;
  console.log(`backtest applyBars, nothing open: ${k(rate("idle"))} M1 bars/s (goal 1,000,000); plain loop ${k(rate("plain"))}/s, ratio ${(rate("plain") / rate("idle")).toFixed(1)}x`);
  console.log(`backtest applyBars, 10 open items and 2,000 closed trades: ${k(rate("busy"))} M1 bars/s (goal 200,000); plain loop ${k(rate("plain"))}/s, ratio ${(rate("plain") / rate("busy")).toFixed(1)}x`);
  console.log(`backtest backtestStats over 10,000 trades: ${ms(mean("stats"))}; plain sum ${ms(mean("statsPlain"))}, ratio ${(mean("stats") / mean("statsPlain")).toFixed(1)}x`);
  console.log(`replay frame p95 on H1 with every minute: ${us(p95("frameH1"))} (goal 1,000 µs); plain pass over the bar's minutes ${us(p95("frameH1Plain"))}, ratio ${(p95("frameH1") / Math.max(1e-6, p95("frameH1Plain"))).toFixed(1)}x`);
  console.log(`replay frame p95 on MN1 with every minute: ${ms(p95("frameMN1"))} (goal 5 ms); plain pass over the bar's minutes ${ms(p95("frameMN1Plain"))}, ratio ${(p95("frameMN1") / Math.max(1e-6, p95("frameMN1Plain"))).toFixed(1)}x`);
  console.log(`replay mergeBars(30,000, 3,000): ${ms(mean("merge"))} joined, ${ms(mean("mergeOverlap"))} overlapping; plain copy ${ms(mean("mergePlain"))}, ratio ${(mean("merge") / mean("mergePlain")).toFixed(1)}x / ${(mean("mergeOverlap") / mean("mergePlain")).toFixed(1)}x`);
  if (sink === -1) console.log(sink);
});
