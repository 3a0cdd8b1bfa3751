// The chart's newest bar between two loads: ticks widen it, a tick of a later bucket opens
// the next one, and the countdown reads when that happens.
import { barStart } from "../../terminal/mock/bars";
import { TIMEFRAME_SECONDS, type OhlcvBar, type Timeframe } from "../../terminal/protocol";

/** Open time of the bar after the one that opens at `start` (the next month for MN1). */
export function nextBarStart(start: number, timeframe: Timeframe): number {
  // 32 days past the first of a month always lands in the next month.
  return timeframe === "MN1" ? barStart(start + 32 * 86_400, "MN1") : start + TIMEFRAME_SECONDS[timeframe];
}

/**
 * The live bar after one bid at broker time `tsMs`. A later bucket opens a new bar at the
 * bid with a volume of one tick; an earlier one is folded into the live bar, since the
 * bars a chart holds never move back.
 */
export function foldTick(live: OhlcvBar, bid: number, tsMs: number, timeframe: Timeframe): OhlcvBar {
  const bucket = barStart(Math.floor(tsMs / 1000), timeframe);
  if (bucket > live.time) return { time: bucket, open: bid, high: bid, low: bid, close: bid, volume: 1 };
  return {
    time: live.time,
    open: live.open,
    high: Math.max(live.high, bid),
    low: Math.min(live.low, bid),
    close: bid,
    volume: live.volume + 1,
  };
}

const pad2 = (n: number) => String(n).padStart(2, "0");

/** Seconds left in the bar that holds broker time `nowSec`, never below 0. */
export function secondsToNextBar(nowSec: number, timeframe: Timeframe): number {
  const start = barStart(Math.floor(nowSec), timeframe);
  return Math.max(0, nextBarStart(start, timeframe) - Math.floor(nowSec));
}

/** "2d 05h" from a day on, "1:05:09" from an hour on, else "04:59". */
export function countdownText(remaining: number): string {
  const s = Math.max(0, Math.floor(remaining));
  const days = Math.floor(s / 86_400);
  const hours = Math.floor((s % 86_400) / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  const seconds = s % 60;
  if (days > 0) return `${days}d ${pad2(hours)}h`;
  if (s >= 3600) return `${Math.floor(s / 3600)}:${pad2(minutes)}:${pad2(seconds)}`;
  return `${pad2(minutes)}:${pad2(seconds)}`;
}
