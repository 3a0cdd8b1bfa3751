// The chart's instrument and its bars: the newest on every load, older ones on request.
import type { OhlcvBar, RatesMessage } from "../protocol";
import { isTimeframe } from "../protocol";
import { requestPrefix, senderValues, timedRequestId } from "../requestIds";
import { writeStorage } from "../storage";
import { instrumentKey, type CoreActions, type HistoryMark } from "../storeState";
import { versionAtLeast } from "../version";
import { ignore, sendData } from "./commands";
import type { SliceContext } from "./context";

export const RECENT_SYMBOLS_KEY = "varnello:recent-symbols";
export const RECENT_SYMBOLS_LIMIT = 8;
export const MAX_LOADED_BARS = 100_000;
export const MIN_VERSION_OLDER_BARS = "0.5.0";

/** Newest bars: a later batch replaces what is held, an overlapping one replaces the overlap. */
export function mergeNewestBars(loaded: readonly OhlcvBar[], batch: readonly OhlcvBar[]): OhlcvBar[] {
  const first = batch[0];
  if (first === undefined) return [...loaded];
  const last = loaded[loaded.length - 1];
  if (last === undefined || first.time > last.time) return [...batch];
  return [...loaded.filter((b) => b.time < first.time), ...batch];
}

/** Older bars: only those before the oldest held bar are put in front. */
export function mergeOlderBars(loaded: readonly OhlcvBar[], batch: readonly OhlcvBar[]): { bars: OhlcvBar[]; added: number } {
  const oldest = loaded[0];
  const older = oldest === undefined ? [...batch] : batch.filter((b) => b.time < oldest.time);
  return { bars: [...older, ...loaded], added: older.length };
}

function withMark(marks: Record<string, HistoryMark>, key: string, mark: HistoryMark | null): Record<string, HistoryMark> {
  const next = Object.fromEntries(Object.entries(marks).filter(([k]) => k !== key));
  if (mark !== null) next[key] = mark;
  return next;
}

function setMark(ctx: SliceContext, key: string, mark: HistoryMark | null): void {
  ctx.set({ historyByKey: withMark(ctx.get().historyByKey, key, mark) });
}

/**
 * Subscribes to the chart's symbol and asks for its newest bars. `once`: not when the same bars were
 * already asked for while the bridge has been up (the bridge coming up after the window connected
 * would ask a second time for bars on their way).
 */
export function subscribeAndLoad(ctx: SliceContext, once = false): void {
  const { activeSymbol: symbol, timeframe } = ctx.get();
  const key = instrumentKey(symbol, timeframe);
  if (once && ctx.newestBars?.key === key) return;
  const requestId = timedRequestId("rates");
  const asked = { key, requestId };
  ctx.newestBars = asked;
  const failed = () => {
    if (ctx.newestBars === asked) ctx.newestBars = null;
  };
  ignore(sendData(ctx, { type: "SUBSCRIBE_SYMBOL", symbol }));
  sendData(ctx, { type: "GET_RATES", requestId, symbol, timeframe, count: senderValues.ratesCount }).catch(failed);
}

export function applyRates(ctx: SliceContext, msg: RatesMessage): void {
  if (msg.requestId.startsWith(requestPrefix.bgRates)) return;
  const state = ctx.get();
  const key = instrumentKey(msg.symbol, msg.timeframe);
  const loaded = state.barsByKey[key];
  if (loaded === undefined && key !== instrumentKey(state.activeSymbol, state.timeframe)) return;
  const held = loaded ?? [];
  let marks = state.historyByKey;
  let bars: OhlcvBar[];
  if (msg.before === undefined) {
    bars = mergeNewestBars(held, msg.bars);
    if (marks[key] === "end") marks = withMark(marks, key, null);
  } else {
    const merged = mergeOlderBars(held, msg.bars);
    bars = merged.bars;
    marks = withMark(marks, key, merged.added === 0 ? "end" : null);
  }
  ctx.set({ barsByKey: { ...state.barsByKey, [key]: bars }, historyByKey: marks });
}

export function chartSlice(ctx: SliceContext): Pick<CoreActions, "setSymbol" | "setTimeframe" | "setInstrument" | "loadOlderBars"> {
  return {
    setSymbol(symbol) {
      const recentSymbols = [symbol, ...ctx.get().recentSymbols.filter((s) => s !== symbol)].slice(0, RECENT_SYMBOLS_LIMIT);
      writeStorage(RECENT_SYMBOLS_KEY, JSON.stringify(recentSymbols));
      ctx.setWithSymbolReset({ recentSymbols, activeSymbol: symbol });
      ctx.get().clearStagedOrder();
      subscribeAndLoad(ctx);
    },

    setTimeframe(timeframe) {
      if (!isTimeframe(timeframe)) return;
      ctx.set({ timeframe });
      subscribeAndLoad(ctx);
    },

    setInstrument(symbol, timeframe) {
      const state = ctx.get();
      if (state.activeSymbol === symbol && state.timeframe === timeframe) return;
      if (state.activeSymbol !== symbol) {
        state.clearStagedOrder();
        ctx.setWithSymbolReset({});
      }
      ctx.set({ activeSymbol: symbol, timeframe });
      subscribeAndLoad(ctx);
    },

    loadOlderBars() {
      const state = ctx.get();
      if (!state.transport) return;
      const key = instrumentKey(state.activeSymbol, state.timeframe);
      const bars = state.barsByKey[key];
      const oldest = bars?.[0];
      if (bars === undefined || oldest === undefined || state.historyByKey[key] !== undefined) return;
      const version = state.bridgeStatus.eaVersion;
      if (bars.length >= MAX_LOADED_BARS || (version !== null && !versionAtLeast(version, MIN_VERSION_OLDER_BARS))) {
        setMark(ctx, key, "end");
        return;
      }
      setMark(ctx, key, "loading");
      sendData(ctx, {
        type: "GET_RATES",
        requestId: timedRequestId("ratesOlder"),
        symbol: state.activeSymbol,
        timeframe: state.timeframe,
        count: senderValues.ratesOlderCount,
        before: oldest.time,
      }).catch(() => {
        if (ctx.get().historyByKey[key] === "loading") setMark(ctx, key, null);
      });
    },
  };
}
