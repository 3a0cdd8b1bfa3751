// The drawings sync's and the mentor drawings' costs: recounting the changes to push on one move
// of a drag over 2,000 drawings (only the moved record is a new object, so only its fingerprint
// is worked out again), and placing 5 mentors' 2,000 drawings each on one chart. Each figure is
// printed beside a plain loop over the same records in the same run, and the ratio.

import { afterAll, bench, describe } from "vitest";
import type { Drawing } from "../../apps/desktop/ui/src/chart/model/drawing";
import { changesToPush } from "../../apps/desktop/ui/src/chart/model/drawingsSync";
import { canonicalJson, cyrb53, drawingFingerprint } from "../../apps/desktop/ui/src/chart/model/fingerprint";
import { mentorDrawingsFor, type MentorFeed } from "../../apps/desktop/ui/src/chart/model/mentorDrawings";
import { defaultDrawingStyle } from "../../apps/desktop/ui/src/chart/tools/registry";
import { mean, timed } from "./timing";

const DRAWINGS = 2000;
const MENTORS = 5;
const T0 = Date.UTC(2026, 0, 5) / 1000;
const SYMBOLS = ["XAUUSD", "EURUSD", "GBPUSD", "USDJPY"];

function drawing(id: string, i: number, symbol = "XAUUSD"): Drawing {
  const tool = i % 3 === 0 ? "RECTANGLE" : "TRENDLINE";
  return {
    id,
    tool,
    symbol,
    createdTimeframe: "M15",
    timeframes: ["M15", "H1"],
    locked: false,
    p1: { time: T0 + i * 900, price: 2600 + (i % 50) },
    p2: { time: T0 + i * 900 + 3600, price: 2605 + (i % 50) },
    style: defaultDrawingStyle(tool),
  };
}

let sink = 0;

describe("pending changes on a drag move, 2,000 drawings", () => {
  let list = Array.from({ length: DRAWINGS }, (_, i) => drawing(`d${i}`, i));
  const synced = new Map(list.map((d) => [d.id, drawingFingerprint(d)]));
  let move = 0;
  // One move of a drag: the dragged drawing becomes a new record, every other stays the same object.
  const dragged = () => {
    const at = 777;
    const d = list[at] as Drawing;
    move++;
    const next = list.slice();
    next[at] = { ...d, p1: { time: d.p1.time, price: 2600 + (move % 100) * 0.1 } };
    list = next;
    return list;
  };
  bench(
    "recount with cached fingerprints",
    timed("recount", () => {
      const { upserts, deletes } = changesToPush(dragged(), synced);
      sink += upserts.length + deletes.length;
    }),
    { time: 1500, warmupTime: 300 },
  );
  bench(
    "recount hashing every record again (no cache)",
    timed("recount-uncached", () => {
      let n = 0;
      for (const d of dragged()) if (synced.get(d.id) !== cyrb53(canonicalJson(d)).toString(36)) n++;
      sink += n;
    }),
    { time: 1500, warmupTime: 300 },
  );
  // Baseline: the same records walked, one map look-up and comparison each.
  bench(
    "plain loop: one map look-up per drawing",
    timed("recount-base", () => {
      let n = 0;
      for (const d of dragged()) if (synced.get(d.id) !== d.id) n++;
      sink += n;
    }),
    { time: 1500, warmupTime: 300 },
  );
});

describe("mentor drawings on one chart, 5 mentors × 2,000 drawings", () => {
  const following = Array.from({ length: MENTORS }, (_, m) => ({ mentorId: `m${m}`, handle: `Mentor${m}` }));
  const visible = new Set(following.map((m) => m.mentorId));
  const feeds = new Map<string, MentorFeed>();
  for (const { mentorId } of following) {
    const drawings = new Map<string, Drawing>();
    // A broker's variant of the symbol on a quarter of them, other symbols on the rest.
    for (let i = 0; i < DRAWINGS; i++) {
      const symbol = i % 4 === 0 ? "XAUUSD.m" : (SYMBOLS[i % SYMBOLS.length] as string);
      drawings.set(`${mentorId}-${i}`, { ...drawing(`${mentorId}-${i}`, i, symbol), locked: true, sharedOffsetSec: 7200 });
    }
    feeds.set(mentorId, { cursor: 1, sharing: true, drawings });
  }
  bench(
    "mentorDrawingsFor",
    timed("mentor", () => {
      sink += mentorDrawingsFor(feeds, following, visible, "XAUUSD", "M15", 3600).length;
    }),
    { time: 1500, warmupTime: 300 },
  );
  // Baseline: every record walked once, an equal-symbol test and a shallow copy of each match.
  bench(
    "plain loop: symbol test and copy",
    timed("mentor-base", () => {
      const out: Drawing[] = [];
      for (const feed of feeds.values()) for (const d of feed.drawings.values()) if (d.symbol === "XAUUSD.m") out.push({ ...d });
      sink += out.length;
    }),
    { time: 1500, warmupTime: 300 },
  );
});

afterAll(() => {
  const ms = (x: number) => `${x < 0.1 ? x.toFixed(4) : x.toFixed(3)} ms`;
  const recount = mean("recount");
  const uncached = mean("recount-uncached");
  const base = mean("recount-base");
  console.log(
    `drawings sync pending recount, ${DRAWINGS} drawings, one drag move: ${ms(recount)}; plain look-up loop ${ms(base)}, ratio ${(recount / base).toFixed(1)}x; without the fingerprint cache ${ms(uncached)} (${(uncached / base).toFixed(0)}x)`,
  );
  const mentor = mean("mentor");
  const mentorBase = mean("mentor-base");
  console.log(`mentorDrawingsFor, ${MENTORS} mentors x ${DRAWINGS} drawings: ${ms(mentor)}; plain symbol loop ${ms(mentorBase)}, ratio ${(mentor / mentorBase).toFixed(1)}x (sink ${sink > 0 ? "kept" : "empty"})`);
});
