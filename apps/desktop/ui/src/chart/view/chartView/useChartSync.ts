// Keeps a built chart level with the store: its inputs and look on every render, the time
// context, the indicators' context, the bars of the instrument, and older bars while a
// drawing starts before them.
import { useEffect, useLayoutEffect } from "react";
import { useTerminalStore } from "../../../terminal/react/storeContext";
import { useTimeContext } from "../../useTimeContext";
import type { Drawing } from "../../model/drawing";
import type { ChartInputs, ChartLook } from "../chartController";
import { earliestNeededTime, shouldPageForDrawings } from "../pagingNeed";
import type { Instrument } from "./useChartInputs";
import type { MountedChart } from "./useChartController";

export function useChartSync(chart: MountedChart | null, instrument: Instrument, inputs: ChartInputs, look: ChartLook, drawings: readonly Drawing[]): void {
  const store = useTerminalStore();
  const timeContext = useTimeContext();
  const { symbol, timeframe, key, bars, digits, stepSec } = instrument;
  const { brokerOffsetSec } = inputs;
  const controller = chart?.controller ?? null;
  const indicators = chart?.indicators ?? null;

  useLayoutEffect(() => {
    controller?.update(inputs, look);
  });

  useLayoutEffect(() => {
    controller?.setTimeContext(timeContext);
  }, [controller, timeContext]);

  useLayoutEffect(() => {
    indicators?.setContext({ digits, stepSec, brokerOffsetSec });
  }, [indicators, digits, stepSec, brokerOffsetSec]);

  useLayoutEffect(() => {
    controller?.setReplaying(instrument.replaying);
    controller?.load(bars ?? []);
  }, [controller, bars, key, digits, instrument.replaying]);

  // Played bars grow the newest candle between the replay's whole-list writes.
  useEffect(() => {
    if (controller === null || !instrument.replaying) return;
    return instrument.replay.onReplayBar((bar) => controller.applyReplayBar(bar));
  }, [controller, instrument.replaying, instrument.replay]);

  // Each answer changes the bars and runs this again, until the drawings' starts are covered.
  useEffect(() => {
    const first = bars?.[0];
    if (bars === undefined || first === undefined || instrument.replaying) return;
    const needed = earliestNeededTime(drawings, symbol, timeframe, first.time);
    if (shouldPageForDrawings(needed, first.time, stepSec, bars.length)) store.getState().loadOlderBars();
  }, [store, bars, drawings, symbol, timeframe, stepSec, instrument.replaying]);
}
