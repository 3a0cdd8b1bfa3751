// The chart view of a window: the header with the instrument and the chart's actions, the
// chart itself, its loaders and navigation bar. The same component serves the main window
// and every chart window; each reads its own window's terminal store.
import { useEffect, useRef, useState } from "react";
import { ReplayBar, ReplayPicker, type ReplayEngine } from "../../replay";
import { isTypingTarget } from "../interaction/chartInteraction";
import { useTimeContext } from "../useTimeContext";
import { useAlertsStore, useTerminal } from "../../terminal/react/storeContext";
import { roundTo } from "../../terminal/numbers";
import { DrawingSettingsDialog } from "../editing/DrawingSettingsDialog";
import { SelectedDrawingBar } from "../editing/SelectedDrawingBar";
import { QuickMenu, type QuickMenuRequest } from "../menu/QuickMenu";
import { ChartHeader } from "./chartView/ChartHeader";
import { ChartLoaders } from "./chartView/ChartLoaders";
import { ChartNav } from "./chartView/ChartNav";
import { ChartPlusButton } from "./chartView/ChartPlusButton";
import { useChartController } from "./chartView/useChartController";
import { useChartInputs, useInstrument } from "./chartView/useChartInputs";
import { useChartSync } from "./chartView/useChartSync";
import { IndicatorLegend } from "./IndicatorLegend";
import { useTradeMarkers } from "./tradeMarkers";
import { IndicatorLibrary } from "./IndicatorLibrary";
import { IndicatorSettings } from "./IndicatorSettings";
import "./chart.css";

export { TOOLBAR_COLLAPSED_KEY } from "./chartView/ChartHeader";

export function ChartView({ onAiAnalyst }: { onAiAnalyst?: () => void } = {}) {
  const alertsStore = useAlertsStore();
  const instrument = useInstrument();
  const { symbol, timeframe, bars, digits } = instrument;
  const { inputs, look } = useChartInputs(instrument);
  const drawings = useTerminal((s) => s.drawings);
  const stageRef = useRef<HTMLDivElement>(null);
  const containerRef = useRef<HTMLDivElement>(null);
  const headerRef = useRef<HTMLElement>(null);
  const [menu, setMenu] = useState<QuickMenuRequest | null>(null);
  const cursorPrice = useRef<number | null>(null);

  // The level of a new alert: the price under the cursor, else the last price; the header's
  // button forgets the cursor first.
  const addAlert = (atCursor: boolean) => {
    // A replay hides the alerts; Alt+A adds none either.
    if (instrument.replaying) return;
    if (!atCursor) cursorPrice.current = null;
    const last = cursorPrice.current ?? chart?.controller.lastPrice() ?? 0;
    const level = last > 0 ? roundTo(last, digits) : 0;
    alertsStore.getState().openNew({ symbol, kind: "PRICE", level, timeframe });
  };
  const chart = useChartController(containerRef, stageRef, inputs, {
    onMenu: (x, y, price) => setMenu({ x, y, price }),
    onAddAlert: () => addAlert(true),
  });
  const controller = chart?.controller ?? null;
  useChartSync(chart, instrument, inputs, look, drawings);
  useReplayKeys(instrument.replay);
  useTradeMarkers(controller?.candles ?? null, instrument);
  const timeContext = useTimeContext();

  return (
    <div className="vn-chart-stage" ref={stageRef} data-testid="chart-stage">
      <div className="vn-chart-container" ref={containerRef} data-testid="chart-container" />
      <ChartHeader symbol={symbol} timeframe={timeframe} bars={bars} headerRef={headerRef} onAddAlert={() => addAlert(false)} onAiAnalyst={onAiAnalyst} replaying={instrument.replaying} />
      <IndicatorLegend layer={chart?.indicators ?? null} header={headerRef} stage={stageRef} />
      <ChartLoaders instrument={instrument} />
      <ChartNav controller={controller} container={containerRef} stage={stageRef} />
      <ReplayPicker engine={instrument.replay} host={controller} background={look.backgroundColor} />
      <ReplayBar engine={instrument.replay} timeContext={timeContext} />
      <SelectedDrawingBar />
      <DrawingSettingsDialog />
      <ChartPlusButton controller={controller} container={containerRef} cursorPrice={cursorPrice} digits={digits} onOpen={(x, y, price) => setMenu({ x, y, price })} />
      {menu !== null && <QuickMenu request={menu} digits={digits} onClose={() => setMenu(null)} />}
      <IndicatorLibrary />
      <IndicatorSettings />
    </div>
  );
}

/** Space plays and pauses, Shift+Right steps, Escape leaves the candle picking. */
function useReplayKeys(engine: ReplayEngine): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.ctrlKey || e.metaKey || e.altKey || isTypingTarget(e.target)) return;
      if (e.target instanceof Element && e.target.closest('[role="listbox"]') !== null) return;
      // An open dialog takes the keys: Escape closes it and leaves the replay as it is.
      if (document.querySelector("[data-dialog]") !== null) return;
      const { phase, playing } = engine.store.getState();
      if (phase === "picking" && e.key === "Escape") {
        engine.exit();
        return;
      }
      if (phase !== "ready" && phase !== "ended") return;
      if (e.key === " " && !e.shiftKey) {
        e.preventDefault();
        if (playing) engine.pause();
        else engine.play();
      } else if (e.key === "ArrowRight" && e.shiftKey) {
        e.preventDefault();
        engine.step();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [engine]);
}
