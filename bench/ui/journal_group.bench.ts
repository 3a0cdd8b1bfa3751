// Grouping 5,000 journal items (the cloud journal's closing deals, a third of the positions
// closed in two or three parts) into trades, beside a plain loop that keys the same items by
// account and position and sums their results.

import { afterAll, bench, describe } from "vitest";
import { groupJournalTrades, type JournalItem } from "../../apps/desktop/ui/src/journal/entries";
import { mean, timed } from "./timing";

const ITEMS = 5_000;
const T0 = Date.UTC(2025, 0, 2);

const items: JournalItem[] = [];
for (let position = 1; items.length < ITEMS; position++) {
  const parts = position % 3 === 0 ? 1 + (position % 2) + 1 : 1;
  for (let p = 0; p < parts && items.length < ITEMS; p++) {
    const close = T0 + position * 600_000 + p * 60_000;
    items.push({
      trade: {
        mt5AccountLogin: position % 4 === 0 ? 2 : 1,
        dealTicket: items.length + 1,
        positionId: position,
        symbol: position % 2 ? "XAUUSD" : "EURUSD",
        side: position % 3 ? "BUY" : "SELL",
        volume: 0.1,
        openPrice: 2000,
        closePrice: 2000 + (position % 7) - 3,
        sl: 0,
        initialSl: position % 5 ? 1990 : 0,
        tp: 0,
        commission: 0,
        swap: 0,
        netProfit: ((position * 37) % 200) - 90,
        balanceAfter: 0,
        openTime: new Date(close - 1_800_000).toISOString(),
        closeTime: new Date(close).toISOString(),
      },
      entry: null,
      images: [],
    });
  }
}
// The service lists newest first.
items.reverse();

let sink = 0;

describe("journal trades from 5,000 closing deals", () => {
  bench(
    "groupJournalTrades",
    timed("journal-group", () => {
      sink += groupJournalTrades(items).length;
    }),
    { time: 1500, warmupTime: 200 },
  );
  bench(
    "plain loop: keyed sums",
    timed("journal-base", () => {
      const sums = new Map<string, number>();
      for (const i of items) {
        const key = `${i.trade.mt5AccountLogin}:${i.trade.positionId}`;
        sums.set(key, (sums.get(key) ?? 0) + i.trade.netProfit);
      }
      sink += sums.size;
    }),
    { time: 1500, warmupTime: 200 },
  );
});

afterAll(() => {
  const t = mean("journal-group");
  const base = mean("journal-base");
  console.log(`figure: journal grouping, ${ITEMS} items: ${t.toFixed(3)} ms (goal < 20 ms); plain loop ${base.toFixed(3)} ms, ratio ${(t / base).toFixed(1)}x`);
  if (sink === -1) console.log(sink);
});
