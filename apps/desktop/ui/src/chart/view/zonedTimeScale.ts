// The chart's time scale with its marks weighed in the display zone's calendar. The library
// weighs marks by the bar times' own calendar, which is the broker's clock: its day marks
// stood at the broker's midnight while their labels read the display zone's date.
import { defaultHorzScaleBehavior, type Mutable, type TickMarkWeightValue, type TimeScalePoint } from "lightweight-charts";
import type { TimeContext } from "../../terminal/timeModel";
import { displayWallClock, tickMarkWeights } from "../model/timeZones";

const TimeScaleBehavior = defaultHorzScaleBehavior();

export class ZonedTimeScale extends TimeScaleBehavior {
  private wall: (barTimeSec: number) => number = (t) => t;

  /** Marks weighed from now on in this zone; the chart's points are weighed again when their data is set. */
  setTimeContext(ctx: TimeContext): void {
    this.wall = displayWallClock(ctx);
  }

  override fillWeightsForPoints(sortedTimePoints: readonly Mutable<TimeScalePoint>[], startIndex: number): void {
    const from = Math.max(0, startIndex);
    if (from >= sortedTimePoints.length) return;
    const times: number[] = [];
    for (let i = from; i < sortedTimePoints.length; i++) times.push(this.key((sortedTimePoints[i] as TimeScalePoint).time));
    const before = from === 0 ? null : (this.key((sortedTimePoints[from - 1] as TimeScalePoint).time) as number);
    const weights = tickMarkWeights(times, this.wall, before);
    for (let i = 0; i < weights.length; i++) (sortedTimePoints[from + i] as Mutable<TimeScalePoint>).timeWeight = weights[i] as TickMarkWeightValue;
  }
}
