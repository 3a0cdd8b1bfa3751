// Session-range boxes: the high and low of each trading session's bars, day by day in the
// session's own zone. Built incrementally, so a tick only widens the newest boxes.

import { zoneDataVersion } from "../../../terminal/zoneData";
import { zoneOffsetSec } from "../timeZones";
import type { PriceBar, SessionDefinition } from "./catalog";

/** Boxes are built only on charts of one hour or shorter bars. */
export const SESSIONS_MAX_STEP_SEC = 3600;

export interface SessionBox {
  sessionId: string;
  /** The session's day number in its zone. */
  day: number;
  startIndex: number;
  endIndex: number;
  high: number;
  low: number;
}

const DAY = 86_400;
const HOUR = 3_600;
const OFFSET_CACHE_LIMIT = 50_000;
// Zone offsets per zone and UTC hour; shared by every chart of the window, and emptied when more
// of the machine's zone data has been read.
const offsetCache = new Map<string, number>();
let offsetCacheVersion = -1;

/** A zone's offset taken at the start of the UTC hour that holds the instant. */
function hourOffset(timeZone: string, utcSec: number): number {
  if (timeZone === "UTC") return 0;
  if (offsetCacheVersion !== zoneDataVersion()) {
    offsetCache.clear();
    offsetCacheVersion = zoneDataVersion();
  }
  const hour = Math.floor(utcSec / HOUR);
  const key = `${timeZone}|${hour}`;
  let offset = offsetCache.get(key);
  if (offset === undefined) {
    if (offsetCache.size >= OFFSET_CACHE_LIMIT) offsetCache.clear();
    offset = zoneOffsetSec(timeZone, hour * HOUR);
    offsetCache.set(key, offset);
  }
  return offset;
}

function minutesOf(clock: string): number {
  return Number(clock.slice(0, 2)) * 60 + Number(clock.slice(3, 5));
}

/** Where a local minute of the day falls: the session's day, or null outside the session. */
function dayInSession(local: number, s: number, e: number): number | null {
  const day = Math.floor(local / DAY);
  const m = Math.floor((local - day * DAY) / 60);
  if (s === e) return day;
  if (s < e) return m >= s && m < e ? day : null;
  if (m >= s) return day;
  return m < e ? day - 1 : null;
}

/** A session with its bounds in minutes and the offset of the hour it last looked up. */
interface SessionClock {
  session: SessionDefinition;
  start: number;
  end: number;
  hour: number;
  offset: number;
}

export class SessionBoxes {
  // Per session position: two sessions may carry the same id.
  private readonly boxes = new Map<number, SessionBox[]>();
  private count = 0;
  private newestTime: number | null = null;
  private readonly clocks: SessionClock[];

  constructor(
    sessions: readonly SessionDefinition[],
    private readonly brokerOffsetSec: number,
  ) {
    this.clocks = sessions.map((session) => ({
      session,
      start: minutesOf(session.start),
      end: minutesOf(session.end),
      hour: NaN,
      offset: 0,
    }));
  }

  reset(bars: readonly PriceBar[]): void {
    this.boxes.clear();
    this.count = 0;
    this.newestTime = null;
    for (const bar of bars) this.append(bar);
  }

  /** The newest bar, new or updated; an older bar is ignored. */
  live(bar: PriceBar): void {
    if (this.newestTime !== null && bar.time < this.newestTime) return;
    if (this.newestTime !== null && bar.time === this.newestTime) {
      const index = this.count - 1;
      for (const list of this.boxes.values()) {
        const open = list[list.length - 1];
        if (open === undefined || open.endIndex !== index) continue;
        open.high = Math.max(open.high, bar.high);
        open.low = Math.min(open.low, bar.low);
      }
      return;
    }
    this.append(bar);
  }

  private append(bar: PriceBar): void {
    const index = this.count++;
    this.newestTime = bar.time;
    const utc = bar.time - this.brokerOffsetSec;
    const hour = Math.floor(utc / HOUR);
    for (let position = 0; position < this.clocks.length; position++) {
      const clock = this.clocks[position] as SessionClock;
      if (!clock.session.enabled) continue;
      // Bars come in order, so most share the hour of the bar before.
      if (clock.hour !== hour) {
        clock.hour = hour;
        clock.offset = hourOffset(clock.session.timezone, utc);
      }
      const day = dayInSession(utc + clock.offset, clock.start, clock.end);
      if (day === null) continue;
      let list = this.boxes.get(position);
      if (list === undefined) {
        list = [];
        this.boxes.set(position, list);
      }
      const open = list[list.length - 1];
      if (open !== undefined && open.day === day) {
        open.endIndex = index;
        open.high = Math.max(open.high, bar.high);
        open.low = Math.min(open.low, bar.low);
      } else {
        list.push({ sessionId: clock.session.id, day, startIndex: index, endIndex: index, high: bar.high, low: bar.low });
      }
    }
  }

  /** Each session's boxes of its last `daysBack` days, oldest first. */
  shownBoxes(daysBack: number): SessionBox[] {
    const out: SessionBox[] = [];
    for (const list of this.boxes.values()) {
      const newest = list[list.length - 1];
      if (newest === undefined) continue;
      const from = newest.day - Math.max(1, daysBack) + 1;
      for (const box of list) if (box.day >= from) out.push({ ...box });
    }
    return out;
  }
}
