// A chart space of plain arithmetic for the gesture tests: bar i at x = 10 i, one pixel
// per cent of price with 2000.00 at y = 400, bars every 15 minutes.
import type { OhlcvBar } from "../../terminal/protocol";
import { createTerminalStore, type TerminalStore } from "../../terminal/store";
import { defaultDrawingStyle } from "../tools/registry";
import { chartStore } from "../store";
import type { ChartSpace } from "./chartPoint";
import { DrawingGestures } from "./gestures/machine";
import type { GesturePointer } from "./gestures/types";

export const T0 = 1_700_000_100 - (1_700_000_100 % 900);
export const STEP = 900;

/** Bar i opens at 2000 + i, high +0.5, low -0.5, closes at +0.2. */
export function testBars(n = 100): OhlcvBar[] {
  return Array.from({ length: n }, (_, i) => ({ time: T0 + i * STEP, open: 2000 + i, high: 2000.5 + i, low: 1999.5 + i, close: 2000.2 + i, volume: 1 }));
}

export function testSpace(bars: readonly OhlcvBar[] = testBars()): ChartSpace {
  return {
    bars,
    stepSec: STEP,
    digits: 2,
    pointSize: 0.01,
    paneWidth: 1000,
    coordinateToLogical: (x) => x / 10,
    logicalToCoordinate: (l) => l * 10,
    timeToCoordinate: (t) => {
      const i = bars.findIndex((b) => b.time === t);
      return i < 0 ? null : i * 10;
    },
    coordinateToPrice: (y) => 2000 + (400 - y) / 100,
    priceToCoordinate: (p) => 400 - (p - 2000) * 100,
  };
}

/** x of bar i and y of a price in the test space. */
export const xOf = (i: number) => i * 10;
export const yOf = (price: number) => 400 - (price - 2000) * 100;

export interface Rig {
  store: TerminalStore;
  gestures: DrawingGestures;
  clock: { now: number };
  down(x: number, y: number, extra?: Partial<GesturePointer>): boolean;
  move(x: number, y: number, extra?: Partial<GesturePointer>): boolean;
  up(x: number, y: number, extra?: Partial<GesturePointer>): boolean;
  /** A press and release at one place, then the clock moves on by `gapMs`. */
  click(x: number, y: number, gapMs?: number): void;
  drag(from: [number, number], to: [number, number], extra?: Partial<GesturePointer>): void;
}

export function gestureRig(space: ChartSpace = testSpace()): Rig {
  const store = createTerminalStore(chartStore);
  store.setState({ activeSymbol: "XAUUSD", timeframe: "M15", drawings: [] });
  const clock = { now: 1_000_000 };
  let n = 0;
  const gestures = new DrawingGestures(() => store.getState(), () => space, {
    newDrawingStyle: defaultDrawingStyle,
    now: () => clock.now,
    random: () => ((n++ * 7) % 36) / 36,
  });
  const ev = (x: number, y: number, extra: Partial<GesturePointer> = {}): GesturePointer => ({ x, y, button: 0, shiftKey: false, time: clock.now, inPane: true, ...extra });
  const rig: Rig = {
    store,
    gestures,
    clock,
    down: (x, y, extra) => gestures.down(ev(x, y, extra)),
    move: (x, y, extra) => gestures.move(ev(x, y, extra)),
    up: (x, y, extra) => gestures.up(ev(x, y, extra)),
    click(x, y, gapMs = 500) {
      rig.down(x, y);
      rig.up(x, y);
      clock.now += gapMs;
    },
    drag(from, to, extra) {
      rig.down(from[0], from[1], extra);
      const steps = 5;
      for (let i = 1; i <= steps; i++) rig.move(from[0] + ((to[0] - from[0]) * i) / steps, from[1] + ((to[1] - from[1]) * i) / steps, extra);
      rig.up(to[0], to[1], extra);
      clock.now += 500;
    },
  };
  return rig;
}
