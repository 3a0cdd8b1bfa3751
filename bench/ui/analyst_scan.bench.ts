// The AI analyst's market scan on the largest input the analysis sends (30,000 M15 bars with
// 3,000 H4 and 3,000 D1 bars, all four setups), beside a plain pass over the same bars in the
// same run, and the memory the scan takes. Targets: under 1.5 s and 100 MB.

import { afterAll, bench, describe } from "vitest";
import { scanSetups } from "../../apps/desktop/ui/src/analyst/scan/scan";
import { packBars, unpackSeries } from "../../apps/desktop/ui/src/analyst/scan/series";
import { randomWalk } from "../../apps/desktop/ui/src/analyst/scan/testing";
import { SETUP_KINDS, type ScanInput } from "../../apps/desktop/ui/src/analyst/scan/types";

const entry = packBars(randomWalk(30_000, 900, 7));
const htf = packBars(randomWalk(3_000, 14_400, 3));
const bias = packBars(randomWalk(3_000, 86_400, 5));
const input = (): ScanInput => ({ setups: [...SETUP_KINDS], rr: 2, spread: 0.2, serverOffsetSec: 7200, entry, htf, bias });

const figures = new Map<string, { runs: number; ms: number }>();
let sink = 0;

function timed(name: string, run: () => unknown) {
  return () => {
    const t0 = performance.now();
    run();
    const f = figures.get(name) ?? { runs: 0, ms: 0 };
    f.runs++;
    f.ms += performance.now() - t0;
    figures.set(name, f);
  };
}

const mean = (name: string) => {
  const f = figures.get(name);
  return f === undefined || f.runs === 0 ? NaN : f.ms / f.runs;
};

// Memory: the heap and resident set before and after one scan whose result is still held.
const gc = (globalThis as { gc?: () => void }).gc;
gc?.();
const before = process.memoryUsage();
const held = scanSetups(input());
const after = process.memoryUsage();
sink += held.candidates.length;

describe("AI analyst scan, 30,000 M15 + 3,000 H4 + 3,000 D1 bars", () => {
  bench("scanSetups, all four setups", timed("scan", () => (sink += scanSetups(input()).levels.length)), { time: 4000, warmupTime: 500, iterations: 3 });
  // Baseline: unpack the three series and one pass of true ranges over the entry bars.
  bench(
    "plain pass: unpack and one true-range loop",
    timed("base", () => {
      const s = unpackSeries(entry);
      unpackSeries(htf);
      unpackSeries(bias);
      let total = 0;
      for (let i = 1; i < s.length; i++) total += Math.max((s.high[i] ?? 0) - (s.low[i] ?? 0), Math.abs((s.high[i] ?? 0) - (s.close[i - 1] ?? 0)));
      sink += total;
    }),
    { time: 1500, warmupTime: 300 },
  );
});

afterAll(() => {
  const scan = mean("scan");
  const base = mean("base");
  const mb = (bytes: number) => `${(bytes / 1024 / 1024).toFixed(1)} MB`;
  console.log(`analyst scan, 30,000 M15 + 3,000 H4 + 3,000 D1 bars, four setups: ${scan.toFixed(1)} ms per scan (target 1500 ms); plain pass ${base.toFixed(2)} ms, ratio ${(scan / base).toFixed(1)}x`);
  console.log(
    `analyst scan memory: heap +${mb(after.heapUsed - before.heapUsed)} with the result held, resident set +${mb(after.rss - before.rss)} (target 100 MB)${gc === undefined ? " (no forced collection before)" : ""}`,
  );
  if (sink === -1) console.log(sink);
});
