// Test helpers of replay and backtests: minutes of a broker week with its weekend and a
// summer-time change, the higher timeframes built from the same minutes, and a transport
// that answers GET_RATES from them the way the Expert Advisor does, with knobs for faults.

import { barStart } from "../terminal/mock/bars";
import type { BridgeToFrontendMessage, FrontendToBridgeCommand, GetRatesCommand, OhlcvBar, Timeframe } from "../terminal/protocol";
import { TIMEFRAMES } from "../terminal/protocol";
import { ListenerSet, type BridgeTransport, type ConnectionStateListener } from "../terminal/transport";

const DAY = 86_400;
/** Monday 2024-03-04 00:00 (broker time). */
export const FIXTURE_START = Date.UTC(2024, 2, 4) / 1000;

/**
 * Minutes of `weeks` broker weeks from FIXTURE_START: Monday 00:00 to Friday 23:59, with the
 * session opening an hour earlier (Sunday 23:00) from the third week on, as a broker's
 * clock does when the summer time of its zone and of the market's differ for a while.
 */
export function fixtureMinutes(weeks = 4, seed = 1): OhlcvBar[] {
  const bars: OhlcvBar[] = [];
  let price = 1.1;
  let x = seed;
  const rand = () => {
    // A small linear congruential generator: fixtures are the same on every run.
    x = (x * 1103515245 + 12345) % 2147483648;
    return x / 2147483648;
  };
  for (let w = 0; w < weeks; w++) {
    const monday = FIXTURE_START + w * 7 * DAY;
    const open = w >= 2 ? monday - 3600 : monday;
    const close = monday + 5 * DAY;
    for (let t = open; t < close; t += 60) {
      const o = price;
      const c = Math.round((o + (rand() - 0.5) * 0.0008) * 1e5) / 1e5;
      const h = Math.round((Math.max(o, c) + rand() * 0.0003) * 1e5) / 1e5;
      const l = Math.round((Math.min(o, c) - rand() * 0.0003) * 1e5) / 1e5;
      bars.push({ time: t, open: o, high: h, low: l, close: c, volume: 1 + Math.floor(rand() * 50) });
      price = c;
    }
  }
  return bars;
}

/** The bars of a timeframe built from minutes, as the broker builds them. */
export function aggregateBars(minutes: readonly OhlcvBar[], timeframe: Timeframe): OhlcvBar[] {
  if (timeframe === "M1") return [...minutes];
  const out: OhlcvBar[] = [];
  let cur: OhlcvBar | null = null;
  for (const m of minutes) {
    const t = barStart(m.time, timeframe);
    if (cur === null || cur.time !== t) {
      if (cur !== null) out.push(cur);
      cur = { ...m, time: t };
    } else {
      cur.high = Math.max(cur.high, m.high);
      cur.low = Math.min(cur.low, m.low);
      cur.close = m.close;
      cur.volume += m.volume;
    }
  }
  if (cur !== null) out.push(cur);
  return out;
}

export function fixtureBars(minutes: readonly OhlcvBar[]): Record<Timeframe, OhlcvBar[]> {
  return Object.fromEntries(TIMEFRAMES.map((tf) => [tf, aggregateBars(minutes, tf)])) as Record<Timeframe, OhlcvBar[]>;
}

interface Waiting {
  command: GetRatesCommand;
  timer: ReturnType<typeof setTimeout> | null;
}

/** A stand-in Expert Advisor answering GET_RATES from fixtures. */
export class FakeHistoryTransport implements BridgeTransport {
  readonly kind = "fake-history";
  readonly sent: GetRatesCommand[] = [];
  private readonly listeners = new ListenerSet<BridgeToFrontendMessage>();
  private readonly waiting: Waiting[] = [];
  /** Milliseconds before an answer (fake timers advance it). */
  delayMs = 0;
  /** Requests answered with nothing at all, counted down. */
  drop = 0;
  /** Answer first with another request id (the right answer follows). */
  wrongIdFirst = false;
  /** Refuse every send with this text. */
  refuse: string | null = null;
  /** The Expert Advisor answers only the last of two identical waiting requests. */
  replaceIdentical = true;
  /** Symbols that have no history at all. */
  empty = new Set<string>();

  constructor(public bars: Partial<Record<Timeframe, OhlcvBar[]>>) {}

  connect(): Promise<void> {
    return Promise.resolve();
  }

  disconnect(): Promise<void> {
    return Promise.resolve();
  }

  onConnectionState(_listener: ConnectionStateListener): () => void {
    return () => undefined;
  }

  subscribe(listener: (message: BridgeToFrontendMessage) => void): () => void {
    return this.listeners.add(listener);
  }

  get listenerCount(): number {
    return this.listeners.size;
  }

  emit(message: BridgeToFrontendMessage): void {
    this.listeners.emit(message);
  }

  send(command: FrontendToBridgeCommand): Promise<void> {
    if (this.refuse !== null) return Promise.reject(new Error(this.refuse));
    if (command.type !== "GET_RATES") return Promise.resolve();
    this.sent.push(command);
    if (this.drop > 0) {
      this.drop -= 1;
      return Promise.resolve();
    }
    if (this.replaceIdentical) {
      const same = this.waiting.findIndex(
        (w) => w.command.symbol === command.symbol && w.command.timeframe === command.timeframe && w.command.before === command.before,
      );
      if (same >= 0) {
        const [old] = this.waiting.splice(same, 1);
        if (old?.timer != null) clearTimeout(old.timer);
      }
    }
    const waiting: Waiting = { command, timer: null };
    this.waiting.push(waiting);
    const answer = () => {
      const at = this.waiting.indexOf(waiting);
      if (at < 0) return;
      this.waiting.splice(at, 1);
      this.answer(command);
    };
    if (this.delayMs > 0) waiting.timer = setTimeout(answer, this.delayMs);
    else queueMicrotask(answer);
    return Promise.resolve();
  }

  /** The bars of an answer: those that open before `before`, the newest `count`. */
  page(command: GetRatesCommand): OhlcvBar[] {
    if (this.empty.has(command.symbol)) return [];
    const all = this.bars[command.timeframe] ?? [];
    let end = all.length;
    if (command.before !== undefined) {
      let lo = 0;
      let hi = all.length;
      while (lo < hi) {
        const mid = (lo + hi) >> 1;
        if ((all[mid] as OhlcvBar).time < command.before) lo = mid + 1;
        else hi = mid;
      }
      end = lo;
    }
    return all.slice(Math.max(0, end - command.count), end);
  }

  private answer(command: GetRatesCommand): void {
    const bars = this.page(command);
    const base = { type: "RATES" as const, symbol: command.symbol, timeframe: command.timeframe };
    if (this.wrongIdFirst) this.emit({ ...base, requestId: `${command.requestId}x`, bars: [] });
    this.emit({ ...base, requestId: command.requestId, bars, ...(command.before === undefined ? {} : { before: command.before }) });
  }
}
