// The store selections the chart controller paints from: the instrument, its bars, the
// trading lines, the drawings and the chart's settings, as one ChartInputs.
import { useMemo } from "react";
import { useStore } from "zustand";
import { backtestOf, ordersOf, positionsOf } from "../../../backtest";
import { isActivePhase, replayOf } from "../../../replay";
import { useTradingMode, type TradingMode } from "../../../tradingMode";
import { useAlerts, useTerminal, useTerminalCalm, useTerminalStore } from "../../../terminal/react/storeContext";
import { useTimeContext } from "../../useTimeContext";
import { TIMEFRAME_SECONDS, type PendingOrderItem, type PositionItem, type PriceAlert } from "../../../terminal/protocol";
import { instrumentKey } from "../../../terminal/store";
import { ticketContract } from "../../../terminal/ticket";
import type { ChartSettings } from "../../model/chartSettings";
import { sessionBreakTimes } from "../../model/timeZones";
import type { ChartInputs, ChartLook } from "../chartController";
import { useMentorDrawings, useSharingOffered } from "../useMentorDrawings";

export function lookOf(s: ChartSettings): ChartLook {
  return { showVolume: s.showVolume, showBidAskLines: s.showBidAskLines, showCandleTimer: s.showCandleTimer, ...s.appearance };
}

/**
 * Whose positions, orders and alerts the chart shows: the backtest account's while a replay
 * runs; none in backtest mode before it runs (while its start is picked), as the live
 * account's lines do not belong on a backtest's chart; else the live account's.
 */
export function lineSource(replaying: boolean, mode: TradingMode): "backtest" | "none" | "live" {
  if (replaying) return "backtest";
  return mode === "backtest" ? "none" : "live";
}

const NO_POSITIONS: readonly PositionItem[] = [];
const NO_ORDERS: readonly PendingOrderItem[] = [];

/** Active price alerts of the symbol that have a level: the alert lines. */
function alertLines(items: readonly PriceAlert[], symbol: string): PriceAlert[] {
  return items.filter((a) => a.active && a.kind === "PRICE" && a.symbol === symbol && a.level > 0);
}

/** What the trading lines are, without the positions' profits: the levels a trader sees and drags. */
export function tradingLinesKey(positions: readonly PositionItem[], orders: readonly PendingOrderItem[]): string {
  const held = positions.map((p) => `${p.ticket} ${p.symbol} ${p.side} ${p.volume} ${p.openPrice} ${p.sl} ${p.tp}`);
  const pending = orders.map((o) => `${o.ticket} ${o.symbol} ${o.action} ${o.side} ${o.volume} ${o.price} ${o.sl} ${o.tp}`);
  return `${held.join(",")}|${pending.join(",")}`;
}

/** The active instrument, its bars and precision. */
export function useInstrument() {
  const symbol = useTerminal((s) => s.activeSymbol);
  const timeframe = useTerminal((s) => s.timeframe);
  const key = instrumentKey(symbol, timeframe);
  const liveBars = useTerminal((s) => s.barsByKey[key]);
  // While a replay runs, the chart shows its bars instead of the live ones.
  const replay = replayOf(useTerminalStore());
  const replaying = useStore(replay.store, (s) => isActivePhase(s.phase));
  const replayBars = useStore(replay.store, (s) => s.visible);
  const bars = replaying ? replayBars : liveBars;
  const info = useTerminal((s) => s.symbolInfos[symbol]);
  const { digits, point } = ticketContract(symbol, info);
  return { symbol, timeframe, key: replaying ? `replay:${key}` : key, bars, info, digits, point, stepSec: TIMEFRAME_SECONDS[timeframe], replaying, replay };
}

export type Instrument = ReturnType<typeof useInstrument>;

/** Everything the controller paints, and the look of the chart. */
export function useChartInputs(instrument: Instrument): { inputs: ChartInputs; look: ChartLook } {
  const { symbol, timeframe, bars, info, digits, point, stepSec, replaying } = instrument;
  // Every heartbeat of the Expert Advisor brings new lists with new profits: taken at the calm beat
  // (see terminal/calm), when the live bar is drawn, since each change repaints the whole chart. A
  // change of the lines themselves (a position opened or closed, a level moved) re-renders at once.
  useTerminal((s) => tradingLinesKey(s.positions, s.pendingOrders));
  const livePositions = useTerminalCalm((s) => s.positions);
  const livePending = useTerminalCalm((s) => s.pendingOrders);
  // During a replay the chart trades the backtest account: its positions and orders, no alerts.
  const account = useStore(backtestOf(useTerminalStore()).store, (b) => b.account);
  const backtestPositions = useMemo(() => positionsOf(account), [account]);
  const backtestOrders = useMemo(() => ordersOf(account), [account]);
  const source = lineSource(replaying, useTradingMode());
  const positions = source === "backtest" ? backtestPositions : source === "none" ? NO_POSITIONS : livePositions;
  const pendingOrders = source === "backtest" ? backtestOrders : source === "none" ? NO_ORDERS : livePending;
  const stagedOrder = useTerminal((s) => s.stagedOrder);
  const brokerOffsetSec = useTerminal((s) => s.brokerOffsetSec);
  const alertItems = useAlerts((s) => s.items);
  const settings = useTerminal((s) => s.chartSettings);
  const drawings = useTerminal((s) => s.drawings);
  const selectedDrawingId = useTerminal((s) => s.selectedDrawingId);
  const hideAllDrawings = useTerminal((s) => s.hideAllDrawings);
  const mentorDrawings = useMentorDrawings(symbol, timeframe);
  const showSharedMarks = useSharingOffered();
  const look = useMemo(() => lookOf(settings), [settings]);
  const timeContext = useTimeContext();
  const breaks = useMemo(
    () => (settings.showSessionBreaks && stepSec < 86_400 && bars !== undefined ? sessionBreakTimes(bars, timeContext) : []),
    [settings.showSessionBreaks, stepSec, bars, timeContext],
  );
  const alerts = useMemo(() => (source === "live" ? alertLines(alertItems, symbol) : []), [alertItems, symbol, source]);
  const inputs: ChartInputs = {
    activeSymbol: symbol,
    timeframe,
    stagedOrder,
    positions,
    pendingOrders,
    alerts,
    digits,
    pointSize: point,
    tickSize: info?.tickSize ?? 0.01,
    tickValue: info?.tickValue ?? 1,
    stepSec,
    drawings,
    mentorDrawings,
    selectedDrawingId,
    hoveredDrawingId: null,
    hideAllDrawings,
    showSharedMarks,
    showSessionBreaks: settings.showSessionBreaks,
    sessionBreakTimestamps: breaks,
    sessionBreakColor: settings.appearance.preset === "light" ? "rgba(51, 65, 85, 0.25)" : "rgba(148, 163, 184, 0.25)",
    sessionOpen: info?.sessionOpen !== false,
    brokerOffsetSec,
  };
  return { inputs, look };
}
