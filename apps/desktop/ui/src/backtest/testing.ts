// A replay the backtest tests move by hand, over a list of one-minute bars.

import { createStore } from "zustand/vanilla";
import type { ReplayState } from "../replay";
import type { CloudFacade } from "../terminal/cloudFacade";
import type { OhlcvBar, SymbolInfoMessage, Timeframe } from "../terminal/protocol";
import type { CloudStatus } from "../terminal/cloudRecords";
import type { SessionReplay, SessionTerminal } from "./sessions";

const MINUTE = 60;

export class FakeReplay implements SessionReplay {
  readonly store = createStore<ReplayState>()(() => ({
    phase: "off",
    playing: false,
    speed: 1,
    cursor: null,
    runId: 0,
    symbol: null,
    timeframe: null,
    visible: [],
    note: null,
    error: null,
  }));
  /** Every range handed to a backtest, to see that no bar goes twice. */
  readonly ranges: [number, number][] = [];
  refuseResume = false;

  constructor(public bars: OhlcvBar[]) {}

  /** A new run ready at the cursor. */
  start(symbol: string, timeframe: Timeframe, cursor: number): void {
    this.store.setState({ phase: "ready", runId: this.store.getState().runId + 1, symbol, timeframe, cursor });
  }

  moveTo(cursor: number): void {
    this.store.setState({ cursor });
  }

  replayPrice(): number | null {
    const { cursor } = this.store.getState();
    let price: number | null = null;
    for (const b of this.bars) if (cursor !== null && b.time + MINUTE <= cursor) price = b.close;
    return price;
  }

  replayProcessedStart(time: number): number {
    return time;
  }

  replayBarsBetween(from: number, to: number): { bars: OhlcvBar[]; reach: number } {
    this.ranges.push([from, to]);
    const bars = this.bars.filter((b) => b.time >= from && b.time + MINUTE <= to);
    const last = bars[bars.length - 1];
    return { bars, reach: last === undefined ? from : last.time + MINUTE };
  }

  resumeAt(symbol: string, timeframe: Timeframe, time: number): number | null {
    if (this.refuseResume) {
      this.store.setState({ error: "Connect MT5 to load replay history." });
      return null;
    }
    const runId = this.store.getState().runId + 1;
    this.store.setState({ phase: "loading", runId, symbol, timeframe, cursor: null });
    // The run becomes ready at the time asked, as the engine's does once history is in.
    queueMicrotask(() => this.store.setState({ phase: "ready", cursor: time }));
    return runId;
  }
}

export interface FakeTerminalState {
  symbolInfos: Record<string, SymbolInfoMessage>;
  cloud: CloudFacade | null;
  cloudStatus: CloudStatus | null;
}

export function fakeTerminal(state: Partial<FakeTerminalState> = {}) {
  return createStore<FakeTerminalState>()(() => ({ symbolInfos: {}, cloud: null, cloudStatus: null, ...state })) satisfies SessionTerminal;
}

/** Minutes rising by one point a minute from `price`, with a high and low 2 points away. */
export function risingMinutes(from: number, count: number, price: number, point: number): OhlcvBar[] {
  return Array.from({ length: count }, (_, i) => {
    const open = price + i * point;
    return { time: from + i * MINUTE, open, high: open + 2 * point, low: open - 2 * point, close: open + point, volume: 1 };
  });
}
