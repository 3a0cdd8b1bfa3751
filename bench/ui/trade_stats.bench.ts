// Trade statistics over 10,000 closed trades spread over two years (the summary with every
// breakdown, grouped in a zone with summer time), beside a plain loop over the same trades
// that sums them, keeps the drawdown and counts them by UTC hour. Also counts the date
// formatters built: one per zone (the chosen one and the three trading centres').

import { afterAll, bench, describe } from "vitest";
import { tradeSummary, type StatsTrade } from "../../apps/desktop/ui/src/analytics/stats";
import { mean, timed } from "./timing";

const TRADES = 10_000;
const ZONE = "America/Chicago";
const T0 = Date.UTC(2024, 0, 2) / 1000;

const trades: StatsTrade[] = [];
{
  let balance = 10_000;
  let t = T0;
  for (let i = 0; i < TRADES; i++) {
    // About 14 trades a day, held 5 to 95 minutes.
    t += 3_000 + ((i * 7919) % 6_000);
    const hold = 300 + ((i * 104_729) % 5_400);
    const net = Math.round((Math.sin(i / 3.7) * 80 + Math.cos(i / 1.3) * 40) * 100) / 100;
    trades.push({ side: i % 3 === 0 ? "SELL" : "BUY", open: t, close: t + hold, net, r: i % 5 === 0 ? null : net / 40, balanceBefore: balance, symbol: i % 2 ? "XAUUSD" : "EURUSD" });
    balance += net;
  }
}

// Counts the formatters built from here on: the statistics must reuse theirs.
let formattersBuilt = 0;
const Original = Intl.DateTimeFormat;
Intl.DateTimeFormat = new Proxy(Original, {
  construct(target, args: ConstructorParameters<typeof Intl.DateTimeFormat>) {
    formattersBuilt++;
    return new target(...args);
  },
});

let sink = 0;
let firstRunMs = NaN;

describe("trade statistics, 10,000 trades", () => {
  bench(
    "tradeSummary",
    timed("stats-summary", () => {
      const t0 = performance.now();
      sink += tradeSummary(trades, ZONE).netPnl;
      if (Number.isNaN(firstRunMs)) firstRunMs = performance.now() - t0;
    }),
    { time: 2000, warmupTime: 0, warmupIterations: 0 },
  );
  bench(
    "plain loop: sums, drawdown, UTC hours",
    timed("stats-base", () => {
      const hours = new Array<number>(24).fill(0);
      let c = 0;
      let peak = 0;
      let dd = 0;
      for (const t of trades) {
        c += t.net;
        peak = Math.max(peak, c);
        dd = Math.max(dd, peak - c);
        const h = Math.floor((t.open % 86_400) / 3600);
        hours[h] = (hours[h] ?? 0) + 1;
      }
      sink += dd + (hours[0] ?? 0);
    }),
    { time: 2000, warmupTime: 300 },
  );
});

afterAll(() => {
  const t = mean("stats-summary");
  const base = mean("stats-base");
  console.log(
    `trade statistics, ${TRADES} trades in ${ZONE}: ${t.toFixed(2)} ms per summary (first, cold: ${firstRunMs.toFixed(2)} ms; goal < 150 ms);` +
      ` plain loop ${base.toFixed(3)} ms, ratio ${(t / base).toFixed(0)}x; date formatters built: ${formattersBuilt} for 4 zones`,
  );
  if (sink === -1) console.log(sink);
});
