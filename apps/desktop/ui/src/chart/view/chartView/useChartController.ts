// The chart of a mounted view: its controller with the drawings and gesture layers, the
// gestures hooked to it, its indicators and its snapshot, built once and torn down on unmount.
import { useLayoutEffect, useRef, useState, type RefObject } from "react";
import { isActivePhase, replayOf } from "../../../replay";
import { liveSend, routeCommand } from "../../../tradingMode";
import { useAlertsStore, useTerminalStore } from "../../../terminal/react/storeContext";
import { indicatorStore } from "../../indicatorStore";
import { ChartInteraction } from "../../interaction/chartInteraction";
import { InteractionLayer } from "../../interaction/interactionLayer";
import { registerSnapshotProvider } from "../../snapshot";
import { ChartController, type ChartInputs } from "../chartController";
import { DrawingsLayer } from "../drawingsLayer";
import { IndicatorLayer } from "../indicatorLayer";
import { lookOf } from "./useChartInputs";

export interface ChartHandlers {
  onMenu: (x: number, y: number, price: number) => void;
  onAddAlert: () => void;
}

export interface MountedChart {
  controller: ChartController;
  indicators: IndicatorLayer;
}

/** The chart in `container` over `stage`; null until it is built. Later inputs reach it through update(). */
export function useChartController(
  container: RefObject<HTMLDivElement | null>,
  stage: RefObject<HTMLDivElement | null>,
  inputs: ChartInputs,
  handlers: ChartHandlers,
): MountedChart | null {
  const store = useTerminalStore();
  const alertsStore = useAlertsStore();
  const [chart, setChart] = useState<MountedChart | null>(null);
  const inputsRef = useRef(inputs);
  const handlersRef = useRef(handlers);
  useLayoutEffect(() => {
    inputsRef.current = inputs;
    handlersRef.current = handlers;
  });

  useLayoutEffect(() => {
    const containerEl = container.current;
    const stageEl = stage.current;
    if (!containerEl || !stageEl) return;
    // The gesture layer is painted by the controller that the gestures themselves need.
    let interaction: ChartInteraction | null = null;
    const controller = new ChartController(containerEl, stageEl, store, inputsRef.current, lookOf(store.getState().chartSettings), {
      onDragOutcome(outcome) {
        switch (outcome.kind) {
          case "command": {
            // A line dragged during a replay changes the backtest account, never the live one.
            const mode = isActivePhase(replayOf(store).store.getState().phase) ? "backtest" : "live";
            routeCommand(mode, outcome.command, liveSend(store)).catch(() => undefined);
            return;
          }
          case "editAlert":
            alertsStore.getState().openEdit(outcome.id);
            return;
          case "moveAlert":
            void alertsStore.getState().moveLevel(outcome.id, outcome.level);
            return;
          case "nothing":
            return;
        }
      },
      onStagedMove(kind, price) {
        store.getState().moveStagedLevel(kind, price);
      },
      onNearOldest() {
        store.getState().loadOlderBars();
      },
    }, [new DrawingsLayer("mentor"), new DrawingsLayer("still"), new DrawingsLayer("live"), new InteractionLayer(() => interaction?.gestures ?? null, () => interaction?.space() ?? null, () => store.getState().activeTool)]);
    const gestures = new ChartInteraction({
      chart: controller.chart,
      candles: controller.candles,
      container: containerEl,
      stage: stageEl,
      store,
      bars: () => controller.seriesBars(),
      view: () => inputsRef.current,
      requestRepaint: () => controller.overlay.requestUpdate(),
      alertEditorOpen: () => alertsStore.getState().editor !== null,
      onMenu: (x, y, price) => handlersRef.current.onMenu(x, y, price),
      onAddAlert: () => handlersRef.current.onAddAlert(),
    });
    interaction = gestures;
    controller.decorate = (frame) => gestures.decorate(frame);
    const unregister = registerSnapshotProvider(() => controller.chart.takeScreenshot(true, false));
    const now = inputsRef.current;
    const indicators = new IndicatorLayer(controller.chart, controller.candles, {
      digits: now.digits,
      stepSec: now.stepSec,
      brokerOffsetSec: now.brokerOffsetSec,
    });
    const unfollow = controller.addFollower(indicators);
    indicators.sync(indicatorStore().getState().indicators);
    const unsync = indicatorStore().subscribe((s, before) => {
      if (s.indicators !== before.indicators) indicators.sync(s.indicators);
    });
    setChart({ controller, indicators });
    return () => {
      unsync();
      unfollow();
      indicators.destroy();
      setChart(null);
      unregister();
      controller.decorate = null;
      interaction = null;
      gestures.destroy();
      controller.destroy();
    };
    // The chart is built once per mounted view.
  }, [store, alertsStore, container, stage]);

  return chart;
}
