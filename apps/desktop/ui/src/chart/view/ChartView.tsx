// The chart view of a window: the header with the instrument and the chart's actions, the
// chart itself, its loaders and navigation bar. The same component serves the main window
// and every chart window; each reads its own window's terminal store.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent, type ReactNode } from "react";
import { openChart } from "../../terminal/openWindows";
import { useAlerts, useAlertsStore, useTerminal, useTerminalStore } from "../../terminal/react/storeContext";
import { useTimeContext } from "../useTimeContext";
import { errorText } from "../../terminal/errors";
import { MOCK_KIND } from "../../terminal/mock/mockTransport";
import { roundTo } from "../../terminal/numbers";
import type { MouseEventParams } from "lightweight-charts";
import { TIMEFRAMES, TIMEFRAME_SECONDS, type PriceAlert, type Timeframe } from "../../terminal/protocol";
import { instrumentKey } from "../../terminal/store";
import { readStorage, writeStorage } from "../../terminal/storage";
import { versionAtLeast } from "../../terminal/version";
import type { ChartSettings } from "../model/chartSettings";
import { sessionBreakTimes } from "../model/timeZones";
import { DrawingsLayer } from "./drawingsLayer";
import { earliestNeededTime, shouldPageForDrawings } from "./pagingNeed";
import { indicatorStore } from "../indicatorStore";
import { chartCaption, registerSnapshotProvider } from "../snapshot";
import { IndicatorLayer } from "./indicatorLayer";
import { IndicatorLegend } from "./IndicatorLegend";
import { IndicatorLibrary } from "./IndicatorLibrary";
import { IndicatorSettings } from "./IndicatorSettings";
import { ChartController, type ChartInputs, type ChartLook } from "./chartController";
import { ChartSettingsPopover, TimeZonePicker } from "./ChartSettingsPopover";
import { SnapshotMenu } from "./SnapshotMenu";
import { ChartInteraction } from "../interaction/chartInteraction";
import { InteractionLayer } from "../interaction/interactionLayer";
import { QuickMenu, type QuickMenuRequest } from "../menu/QuickMenu";
import { DrawingSettingsDialog } from "../editing/DrawingSettingsDialog";
import { SelectedDrawingBar } from "../editing/SelectedDrawingBar";
import { SymbolPicker } from "../symbols/SymbolPicker";
import "./chart.css";

export const TOOLBAR_COLLAPSED_KEY = "varnello:chart-toolbar:collapsed";
const MIN_VERSION_LONG_TIMEFRAMES = "0.5.0";
const SLOW_LOAD_MS = 15_000;
const NAV_ZONE_PX = 110;
const PLUS_HIDE_MS = 150;

function lookOf(s: ChartSettings): ChartLook {
  return { showVolume: s.showVolume, showBidAskLines: s.showBidAskLines, showCandleTimer: s.showCandleTimer, ...s.appearance };
}

function symbolPrecision(symbol: string, info: { digits: number; point: number } | undefined) {
  if (info) return { digits: info.digits, point: info.point };
  return symbol === "XAUUSD" ? { digits: 2, point: 0.01 } : { digits: 5, point: 0.00001 };
}

/** Active price alerts of the symbol that have a level: the alert lines. */
function alertLines(items: readonly PriceAlert[], symbol: string): PriceAlert[] {
  return items.filter((a) => a.active && a.kind === "PRICE" && a.symbol === symbol && a.level > 0);
}

function TimeframeButtons({ timeframe }: { timeframe: Timeframe }) {
  const store = useTerminalStore();
  const eaVersion = useTerminal((s) => s.bridgeStatus.eaVersion);
  const oldEa = eaVersion !== null && !versionAtLeast(eaVersion, MIN_VERSION_LONG_TIMEFRAMES);
  return (
    <div className="vn-timeframes" role="group" aria-label="Timeframe">
      {TIMEFRAMES.map((tf) => {
        const needsNewer = oldEa && (tf === "W1" || tf === "MN1");
        return (
          <button
            key={tf}
            type="button"
            aria-pressed={tf === timeframe}
            disabled={needsNewer}
            title={needsNewer ? `Needs BridgeEA ${MIN_VERSION_LONG_TIMEFRAMES}+: recompile BridgeEA.mq5 in MetaEditor and re-attach it.` : undefined}
            onClick={() => store.getState().setTimeframe(tf)}
          >
            {tf}
          </button>
        );
      })}
    </div>
  );
}

function RepeatButton({ title, onAct, children }: { title: string; onAct: () => void; children: ReactNode }) {
  const timers = useRef<{ delay: ReturnType<typeof setTimeout> | null; every: ReturnType<typeof setInterval> | null }>({ delay: null, every: null });
  const stop = () => {
    if (timers.current.delay !== null) clearTimeout(timers.current.delay);
    if (timers.current.every !== null) clearInterval(timers.current.every);
    timers.current = { delay: null, every: null };
  };
  useEffect(() => stop, []);
  return (
    <button
      type="button"
      className="icon"
      title={title}
      aria-label={title}
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        stop();
        onAct();
        timers.current.delay = setTimeout(() => {
          timers.current.every = setInterval(onAct, 50);
        }, 350);
      }}
      onPointerUp={stop}
      onPointerLeave={stop}
      onPointerCancel={stop}
      onClick={(e) => {
        // A keyboard activation acts once; a pointer already acted on its press.
        if (e.detail === 0) onAct();
      }}
    >
      {children}
    </button>
  );
}

export function ChartView() {
  const store = useTerminalStore();
  const alertsStore = useAlertsStore();
  const symbol = useTerminal((s) => s.activeSymbol);
  const timeframe = useTerminal((s) => s.timeframe);
  const key = instrumentKey(symbol, timeframe);
  const bars = useTerminal((s) => s.barsByKey[key]);
  const mark = useTerminal((s) => s.historyByKey[key]);
  const info = useTerminal((s) => s.symbolInfos[symbol]);
  const positions = useTerminal((s) => s.positions);
  const pendingOrders = useTerminal((s) => s.pendingOrders);
  const stagedOrder = useTerminal((s) => s.stagedOrder);
  const brokerOffsetSec = useTerminal((s) => s.brokerOffsetSec);
  const mt5Connected = useTerminal((s) => s.bridgeStatus.mt5Connected);
  const simulated = useTerminal((s) => s.transport?.kind === MOCK_KIND);
  const alertItems = useAlerts((s) => s.items);
  const settings = useTerminal((s) => s.chartSettings);
  const look = useMemo(() => lookOf(settings), [settings]);
  const timeContext = useTimeContext();
  const stepSec = TIMEFRAME_SECONDS[timeframe];
  const breaks = useMemo(
    () => (settings.showSessionBreaks && stepSec < 86_400 && bars !== undefined ? sessionBreakTimes(bars, timeContext) : []),
    [settings.showSessionBreaks, stepSec, bars, timeContext],
  );
  const drawings = useTerminal((s) => s.drawings);
  const selectedDrawingId = useTerminal((s) => s.selectedDrawingId);
  const hideAllDrawings = useTerminal((s) => s.hideAllDrawings);
  const [layer, setLayer] = useState<IndicatorLayer | null>(null);
  const headerRef = useRef<HTMLElement>(null);

  const { digits, point } = symbolPrecision(symbol, info);
  const alerts = useMemo(() => alertLines(alertItems, symbol), [alertItems, symbol]);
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
    selectedDrawingId,
    hoveredDrawingId: null,
    hideAllDrawings,
    showSessionBreaks: settings.showSessionBreaks,
    sessionBreakTimestamps: breaks,
    sessionBreakColor: settings.appearance.preset === "light" ? "rgba(51, 65, 85, 0.25)" : "rgba(148, 163, 184, 0.25)",
    sessionOpen: info?.sessionOpen !== false,
    brokerOffsetSec,
  };

  const stageRef = useRef<HTMLDivElement>(null);
  const containerRef = useRef<HTMLDivElement>(null);
  const controllerRef = useRef<ChartController | null>(null);
  const [menu, setMenu] = useState<QuickMenuRequest | null>(null);
  const addAlertRef = useRef<() => void>(() => undefined);
  // The price under the pointer in the first pane, and the "+" button that offers the quick
  // menu there: both follow the crosshair without a render.
  const cursorPrice = useRef<number | null>(null);
  const plusRef = useRef<HTMLButtonElement>(null);
  const plusPrice = useRef(0);
  const inputsRef = useRef(inputs);
  useLayoutEffect(() => {
    inputsRef.current = inputs;
  });

  useLayoutEffect(() => {
    const container = containerRef.current;
    const stage = stageRef.current;
    if (!container || !stage) return;
    // The gesture layer is painted by the controller that the gestures themselves need.
    let interaction: ChartInteraction | null = null;
    const controller = new ChartController(container, stage, store, inputsRef.current, lookOf(store.getState().chartSettings), {
      onDragOutcome(outcome) {
        switch (outcome.kind) {
          case "command":
            store.getState().sendCommand(outcome.command).catch(() => undefined);
            return;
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
    }, [new DrawingsLayer("still"), new DrawingsLayer("live"), new InteractionLayer(() => interaction?.gestures ?? null, () => interaction?.space() ?? null, () => store.getState().activeTool)]);
    controllerRef.current = controller;
    const gestures = new ChartInteraction({
      chart: controller.chart,
      candles: controller.candles,
      container,
      stage,
      store,
      bars: () => controller.seriesBars(),
      view: () => inputsRef.current,
      requestRepaint: () => controller.overlay.requestUpdate(),
      alertEditorOpen: () => alertsStore.getState().editor !== null,
      onMenu: (x, y, price) => setMenu({ x, y, price }),
      onAddAlert: () => addAlertRef.current(),
    });
    interaction = gestures;
    controller.decorate = (frame) => gestures.decorate(frame);
    const unregister = registerSnapshotProvider(() => controller.chart.takeScreenshot(true, false));
    let hidePlus: ReturnType<typeof setTimeout> | null = null;
    const onCrosshair = (param: MouseEventParams) => {
      const point = param.point;
      const plus = plusRef.current;
      const price = point !== undefined && param.paneIndex === 0 ? controller.candles.coordinateToPrice(point.y) : null;
      if (point === undefined || price === null) {
        cursorPrice.current = null;
        if (hidePlus === null) {
          hidePlus = setTimeout(() => {
            hidePlus = null;
            if (plus && !plus.matches(":hover")) plus.style.display = "none";
          }, PLUS_HIDE_MS);
        }
        return;
      }
      cursorPrice.current = price;
      if (hidePlus !== null) clearTimeout(hidePlus);
      hidePlus = null;
      if (!plus) return;
      const rect = container.getBoundingClientRect();
      plusPrice.current = price;
      plus.style.left = `${rect.left + controller.chart.timeScale().width() - 22}px`;
      plus.style.top = `${rect.top + point.y - 9}px`;
      plus.style.display = "";
    };
    controller.chart.subscribeCrosshairMove(onCrosshair);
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
    setLayer(indicators);
    return () => {
      unsync();
      unfollow();
      indicators.destroy();
      setLayer(null);
      controller.chart.unsubscribeCrosshairMove(onCrosshair);
      if (hidePlus !== null) clearTimeout(hidePlus);
      unregister();
      controllerRef.current = null;
      controller.decorate = null;
      interaction = null;
      gestures.destroy();
      controller.destroy();
    };
    // The chart is built once per mounted view; later inputs reach it through update().
     
  }, [store, alertsStore]);

  useLayoutEffect(() => {
    controllerRef.current?.update(inputs, look);
  });

  useLayoutEffect(() => {
    controllerRef.current?.setTimeContext(timeContext);
  }, [timeContext]);

  useLayoutEffect(() => {
    layer?.setContext({ digits, stepSec, brokerOffsetSec });
  }, [layer, digits, stepSec, brokerOffsetSec]);

  useLayoutEffect(() => {
    controllerRef.current?.load(bars ?? []);
  }, [bars, key, digits]);

  // Each answer changes the bars and runs this again, until the drawings' starts are covered.
  useEffect(() => {
    const first = bars?.[0];
    if (bars === undefined || first === undefined) return;
    const needed = earliestNeededTime(drawings, symbol, timeframe, first.time);
    if (shouldPageForDrawings(needed, first.time, stepSec, bars.length)) store.getState().loadOlderBars();
  }, [store, bars, drawings, symbol, timeframe, stepSec]);

  // ---- header state -----------------------------------------------------------------------
  const [collapsed, setCollapsed] = useState(() => readStorage(TOOLBAR_COLLAPSED_KEY) === "1");
  const collapse = (next: boolean) => {
    setCollapsed(next);
    writeStorage(TOOLBAR_COLLAPSED_KEY, next ? "1" : "0");
  };
  const [openFailure, setOpenFailure] = useState<string | null>(null);
  const loading = mt5Connected && bars === undefined;
  // The key whose load has taken long: the hint belongs to that load only.
  const [slowKey, setSlowKey] = useState<string | null>(null);
  const slow = loading && slowKey === key;
  useEffect(() => {
    if (!loading) return;
    const timer = setTimeout(() => setSlowKey(key), SLOW_LOAD_MS);
    return () => clearTimeout(timer);
  }, [loading, key]);

  // The level of a new alert: the price under the cursor, else the last price; the header's
  // button forgets the cursor first.
  const addAlert = (atCursor: boolean) => {
    if (!atCursor) cursorPrice.current = null;
    const last = cursorPrice.current ?? controllerRef.current?.lastPrice() ?? 0;
    const level = last > 0 ? roundTo(last, digits) : 0;
    alertsStore.getState().openNew({ symbol, kind: "PRICE", level, timeframe });
  };
  useLayoutEffect(() => {
    addAlertRef.current = () => addAlert(true);
  });

  // ---- navigation bar ---------------------------------------------------------------------
  const [navShown, setNavShown] = useState(false);
  const navRef = useRef<HTMLDivElement>(null);
  const onStageMove = (e: ReactPointerEvent) => {
    const controller = controllerRef.current;
    const container = containerRef.current;
    if (!controller || !container) return;
    const rect = container.getBoundingClientRect();
    const x = e.clientX - rect.left;
    const y = e.clientY - rect.top;
    const paneHeight = controller.chart.paneSize(0).height;
    const overBar = navRef.current !== null && e.target instanceof Node && navRef.current.contains(e.target);
    const inZone = e.buttons === 0 && x >= 0 && x <= controller.chart.timeScale().width() && y <= paneHeight && y >= paneHeight - NAV_ZONE_PX;
    const show = overBar || inZone;
    if (show && navRef.current) {
      navRef.current.style.left = `${controller.chart.timeScale().width() / 2}px`;
      navRef.current.style.bottom = `${controller.chart.timeScale().height() + 14}px`;
    }
    if (show !== navShown) setNavShown(show);
  };

  return (
    <div className="vn-chart-stage" ref={stageRef} onPointerMove={onStageMove} onPointerLeave={() => setNavShown(false)} data-testid="chart-stage">
      <div className="vn-chart-container" ref={containerRef} data-testid="chart-container" />
      <header className="vn-chart-header" ref={headerRef}>
        <SymbolPicker />
        {collapsed ? (
          <>
            <span className="vn-chart-header__tf">{timeframe}</span>
            <button type="button" className="ghost" onClick={() => collapse(false)}>
              Show chart toolbar
            </button>
          </>
        ) : (
          <>
            <TimeframeButtons timeframe={timeframe} />
            {bars !== undefined && bars.length === 0 && (
              <span className="vn-chart-header__note" data-testid="chart-no-history">
                MT5 has no {timeframe} history for {symbol}
              </span>
            )}
            <TimeZonePicker />
            <button type="button" title="Indicators ( / )" onClick={() => indicatorStore().getState().setLibraryOpen(true)}>
              Indicators
            </button>
            <button
              type="button"
              title="Add alert (Alt+A)"
              disabled={!mt5Connected}
              onClick={() => addAlert(false)}
            >
              Alert
            </button>
            <SnapshotMenu caption={() => chartCaption(symbol, timeframe, simulated, false)} />
            <ChartSettingsPopover />
            <button
              type="button"
              className="ghost"
              onClick={() => {
                setOpenFailure(null);
                openChart(symbol, timeframe).catch((e: unknown) => setOpenFailure(errorText(e)));
              }}
            >
              Open this chart in a new window
            </button>
            {openFailure !== null && <span className="error">{openFailure}</span>}
            <button type="button" className="ghost" onClick={() => collapse(true)}>
              Hide chart toolbar
            </button>
          </>
        )}
      </header>
      <IndicatorLegend layer={layer} header={headerRef} stage={stageRef} />
      {loading && (
        <div className="vn-chart-loader" role="status" data-testid="chart-loader">
          <p>
            Loading {symbol} {timeframe} candles…
          </p>
          {slow && <p className="muted">Still waiting for MT5. Check that MetaTrader 5 is open and BridgeEA is running on a chart.</p>}
        </div>
      )}
      {mark === "loading" && (
        <div className="vn-chart-older" role="status">
          Loading older candles…
        </div>
      )}
      <div className={navShown ? "vn-chart-nav is-shown" : "vn-chart-nav"} ref={navRef}>
        <RepeatButton title="Zoom out" onAct={() => controllerRef.current?.zoom(1.2)}>
          −
        </RepeatButton>
        <RepeatButton title="Zoom in" onAct={() => controllerRef.current?.zoom(1 / 1.2)}>
          +
        </RepeatButton>
        <RepeatButton title="Scroll to the left" onAct={() => controllerRef.current?.scroll(-1)}>
          ‹
        </RepeatButton>
        <RepeatButton title="Scroll to the right" onAct={() => controllerRef.current?.scroll(1)}>
          ›
        </RepeatButton>
        <button type="button" className="icon" title="Reset chart view" aria-label="Reset chart view" onClick={() => controllerRef.current?.resetView()}>
          ⟲
        </button>
      </div>
      <SelectedDrawingBar />
      <DrawingSettingsDialog />
      <button
        type="button"
        className="vn-chart-plus"
        ref={plusRef}
        style={{ display: "none" }}
        aria-label="Quick menu at this price"
        title="Quick menu at this price"
        data-testid="chart-plus"
        onClick={(e) => {
          const r = e.currentTarget.getBoundingClientRect();
          setMenu({ x: r.left, y: r.bottom + 4, price: roundTo(plusPrice.current, digits) });
        }}
      >
        +
      </button>
      {menu !== null && <QuickMenu request={menu} digits={digits} onClose={() => setMenu(null)} />}
      <IndicatorLibrary />
      <IndicatorSettings />
    </div>
  );
}
