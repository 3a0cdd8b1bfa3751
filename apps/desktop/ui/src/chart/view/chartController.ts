// The chart of one chart view, outside the UI framework: the charting library's chart with
// its candle and volume series, the overlay and the countdown, fed by the terminal store's
// bars and by ticks. Gesture state and the live bar are plain fields here, so a pointer
// move or a tick never re-renders the component around the chart.
import {
  CandlestickSeries,
  ColorType,
  CrosshairMode,
  HistogramSeries,
  LineStyle,
  createChartEx,
  type CandlestickData,
  type HistogramData,
  type IChartApi,
  type IPriceLine,
  type ISeriesApi,
  type LogicalRange,
  type Time,
  type UTCTimestamp,
  type WhitespaceData,
} from "lightweight-charts";
import { onCalmBeat } from "../../terminal/calm";
import type { OhlcvBar, TickMessage, Timeframe } from "../../terminal/protocol";
import type { TerminalStore } from "../../terminal/store";
import type { TimeContext } from "../../terminal/timeModel";
import { isChartControl } from "../interaction/chartInteraction";
import type { ChartAppearance, ChartSettings } from "../model/chartSettings";
import { formatCrosshairTime, formatTickMark } from "../model/timeZones";
import { countdownText, foldTick, secondsToNextBar } from "./liveBar";
import { ChartOverlay, type OverlayFrame, type OverlayLayer } from "./overlay";
import { CandleTimerLabel } from "./timerLabel";
import { hitTradingLine, moveDrag, releaseDrag, type DragOutcome, type TradingDrag } from "./tradingLines";
import { ZonedTimeScale } from "./zonedTimeScale";

/** The chart settings the chart applies (the stored record holds more). */
export type ChartLook = Pick<ChartSettings, "showVolume" | "showBidAskLines" | "showCandleTimer"> &
  Omit<ChartAppearance, "preset">;

/** What the chart view hands over on every render. */
export type ChartInputs = Omit<OverlayFrame, "bars" | "drag" | "stagedMarketPrice" | "lastPrice" | "timeframe"> & {
  timeframe: Timeframe;
  sessionOpen: boolean;
  brokerOffsetSec: number;
};

/** Something fed the chart's bars as they change: the indicator layer. */
export interface BarFollower {
  setData(bars: readonly OhlcvBar[]): void;
  live(bar: OhlcvBar): void;
}

export interface ChartCallbacks {
  /** A drag released: what it sends or opens. */
  onDragOutcome(outcome: DragOutcome): void;
  /** A staged order's level moved under the pointer. */
  onStagedMove(kind: "entry" | "sl" | "tp", price: number): void;
  /** The left edge of the view came near the oldest bar. */
  onNearOldest(): void;
}

/** Paging asks for older bars when fewer than this many lie left of the view. */
export const OLDER_BARS_EDGE = 300;

const toCandle = (b: OhlcvBar): CandlestickData<UTCTimestamp> => ({
  time: b.time as UTCTimestamp,
  open: b.open,
  high: b.high,
  low: b.low,
  close: b.close,
});

const toVolume = (b: OhlcvBar): HistogramData<UTCTimestamp> => ({
  time: b.time as UTCTimestamp,
  value: b.volume,
  color: b.close >= b.open ? "rgba(22, 163, 74, 0.28)" : "rgba(220, 38, 38, 0.28)",
});

export class ChartController {
  readonly chart: IChartApi;
  /** The closed bars (every bar while a replay runs). */
  readonly candles: ISeriesApi<"Candlestick">;
  /**
   * The live bar alone. Any data change of a series makes the library rebuild the drawn items of
   * all its bars: with the live bar in the big series, every beat rebuilt 50,000 of them.
   */
  private readonly liveCandle: ISeriesApi<"Candlestick">;
  /** The time of the bar the live series shows. */
  private liveShown: number | null = null;
  /** Where the last value's label is on; the library's defaults show it on both. */
  private lastValueOn = { candles: true, live: true };
  readonly volume: ISeriesApi<"Histogram">;
  readonly overlay: ChartOverlay;
  private readonly timer = new CandleTimerLabel();
  private readonly timeScale = new ZonedTimeScale();
  private inputs: ChartInputs;
  private look: ChartLook;
  private bars: readonly OhlcvBar[] = [];
  private volumeBars: readonly OhlcvBar[] = [];
  private live: OhlcvBar | null = null;
  private loadedKey: string | null = null;
  private loadedNewest: OhlcvBar | null = null;
  private tick: TickMessage | undefined;
  private bidLine: IPriceLine | null = null;
  private askLine: IPriceLine | null = null;
  /**
   * Draws nothing: its update is the light redraw the library offers. The overlay's own request is
   * a full update, which the library paints twice (its relayout invalidates the panes again), and
   * a series' options update rebuilds the drawn items of every bar.
   */
  private readonly redraw: IPriceLine;
  private drag: TradingDrag | null = null;
  private dragPointer: number | null = null;
  private followers: BarFollower[] = [];
  private unfollowTicks: (() => void) | null = null;
  /** Cancels the live bar's draw waiting for the calm beat. */
  private drawQueued: (() => void) | null = null;
  private destroyed = false;
  private followedSymbol: string | null = null;
  /** While a replay runs the bars come from it: live ticks are not applied. */
  private replaying = false;
  private readonly countdown: ReturnType<typeof setInterval>;
  private readonly undo: (() => void)[] = [];
  /** The drawing gestures' part of each frame: the draft, the dragged drawing, the hover. */
  decorate: ((frame: OverlayFrame) => OverlayFrame) | null = null;

  constructor(
    private readonly container: HTMLElement,
    private readonly stage: HTMLElement,
    private readonly store: TerminalStore,
    inputs: ChartInputs,
    look: ChartLook,
    private readonly callbacks: ChartCallbacks,
    layers: readonly OverlayLayer[] = [],
  ) {
    this.inputs = inputs;
    this.look = look;
    this.chart = createChartEx<Time, ZonedTimeScale>(container, this.timeScale, {
      autoSize: true,
      // The library formats with the page's language by default; a system without a locale
      // reports "C", which Intl rejects, and the chart would never paint.
      localization: { locale: "en-US", dateFormat: "dd MMM 'yy" },
      layout: { background: { type: ColorType.Solid, color: look.backgroundColor }, textColor: look.textColor, attributionLogo: false },
      grid: {
        vertLines: { visible: look.gridVisible, color: look.gridColor },
        horzLines: { visible: look.gridVisible, color: look.gridColor },
      },
      crosshair: { mode: CrosshairMode.Normal },
      rightPriceScale: { borderColor: "#253147" },
      timeScale: { borderColor: "#253147", timeVisible: true, secondsVisible: false },
    });
    this.candles = this.chart.addSeries(CandlestickSeries, {
      upColor: look.upColor,
      downColor: look.downColor,
      borderVisible: false,
      wickUpColor: look.wickUpColor,
      wickDownColor: look.wickDownColor,
    });
    this.liveCandle = this.chart.addSeries(CandlestickSeries, {
      upColor: look.upColor,
      downColor: look.downColor,
      borderVisible: false,
      wickUpColor: look.wickUpColor,
      wickDownColor: look.wickDownColor,
    });
    this.volume = this.chart.addSeries(HistogramSeries, {
      visible: look.showVolume,
      priceFormat: { type: "volume" },
      priceScaleId: "volume",
      color: "rgba(56, 189, 248, 0.25)",
      lastValueVisible: false,
      priceLineVisible: false,
    });
    this.volume.priceScale().applyOptions({ scaleMargins: { top: 0.82, bottom: 0 } });
    this.redraw = this.candles.createPriceLine({ price: 0, lineVisible: false, axisLabelVisible: false, title: "" });
    this.overlay = new ChartOverlay(() => this.frame(), layers);
    this.candles.attachPrimitive(this.overlay);
    this.candles.attachPrimitive(this.timer);

    const onRange = (range: LogicalRange | null) => {
      if (range !== null && range.from < OLDER_BARS_EDGE && this.bars.length > 0) this.callbacks.onNearOldest();
    };
    this.chart.timeScale().subscribeVisibleLogicalRangeChange(onRange);
    this.undo.push(() => this.chart.timeScale().unsubscribeVisibleLogicalRangeChange(onRange));
    this.installPointer();
    // On the calm beat, so that the countdown's second shares the frame of the live bar's draw.
    this.countdown = setInterval(
      () =>
        onCalmBeat(() => {
          if (!this.destroyed) this.updateCountdown();
        }),
      1000,
    );
    this.applyInputs(inputs);
  }

  destroy(): void {
    this.destroyed = true;
    clearInterval(this.countdown);
    this.drawQueued?.();
    this.unfollowTicks?.();
    for (const u of this.undo.reverse()) u();
    this.candles.detachPrimitive(this.overlay);
    this.candles.detachPrimitive(this.timer);
    this.chart.remove();
  }

  /** The indicator layer and anything else that follows the bars. */
  addFollower(follower: BarFollower): () => void {
    this.followers.push(follower);
    follower.setData(this.seriesBars());
    return () => {
      this.followers = this.followers.filter((f) => f !== follower);
    };
  }

  /** The bars the series show: the loaded ones with the live bar in place of the newest. */
  seriesBars(): readonly OhlcvBar[] {
    return this.bars;
  }

  liveBar(): OhlcvBar | null {
    return this.live;
  }

  // ---- inputs from the component ------------------------------------------------------------

  /** The crosshair's time label and the time axis in the window's display zone. */
  setTimeContext(ctx: TimeContext): void {
    this.timeScale.setTimeContext(ctx);
    this.reweighTimeScale();
    this.chart.applyOptions({
      localization: { timeFormatter: (t: number) => formatCrosshairTime(t, ctx) },
      timeScale: { tickMarkFormatter: (t: number, kind: number) => formatTickMark(t, kind, ctx) },
    });
  }

  /**
   * The time scale weighs its points only where they change: a point before the oldest bar, set
   * and taken away again, has it weigh every point in the new zone.
   */
  private reweighTimeScale(): void {
    const first = this.bars[0];
    if (first === undefined) return;
    const range = this.chart.timeScale().getVisibleLogicalRange();
    const candles = this.closedCandles(this.bars);
    this.candles.setData([{ time: (first.time - 1) as UTCTimestamp }, ...candles]);
    this.candles.setData(candles);
    if (range !== null) this.chart.timeScale().setVisibleLogicalRange(range);
  }

  update(inputs: ChartInputs, look: ChartLook): void {
    const before = this.inputs;
    this.inputs = inputs;
    if (look !== this.look) this.applyLook(look);
    this.applyInputs(inputs, before);
    // The overlay reads the inputs as it draws: a light redraw is enough, and the positions'
    // profits bring new inputs at every calm beat.
    this.redraw.applyOptions({});
  }

  private applyLook(look: ChartLook): void {
    this.look = look;
    this.chart.applyOptions({
      layout: { background: { type: ColorType.Solid, color: look.backgroundColor }, textColor: look.textColor },
      grid: {
        vertLines: { visible: look.gridVisible, color: look.gridColor },
        horzLines: { visible: look.gridVisible, color: look.gridColor },
      },
    });
    const colors = { upColor: look.upColor, downColor: look.downColor, wickUpColor: look.wickUpColor, wickDownColor: look.wickDownColor };
    this.candles.applyOptions(colors);
    this.liveCandle.applyOptions(colors);
    this.volume.applyOptions({ visible: look.showVolume });
    this.volumeData();
    this.applyBidAsk();
    this.updateCountdown();
  }

  private applyInputs(inputs: ChartInputs, before?: ChartInputs): void {
    if (before?.activeSymbol !== inputs.activeSymbol) {
      this.unfollowTicks?.();
      this.tick = undefined;
      this.followedSymbol = inputs.activeSymbol;
      const symbol = inputs.activeSymbol;
      this.unfollowTicks = this.store.getState().subscribeTicks(symbol, (t) => {
        if (this.followedSymbol === symbol) this.onTick(t);
      });
      this.applyBidAsk();
    }
    if (before?.digits !== inputs.digits) {
      const priceFormat = { type: "price", precision: inputs.digits, minMove: 10 ** -inputs.digits } as const;
      this.candles.applyOptions({ priceFormat });
      this.liveCandle.applyOptions({ priceFormat });
    }
  }

  /** Loads the store's bars for the active key (also when only settings changed). */
  load(bars: readonly OhlcvBar[]): void {
    const key = `${this.replaying ? "replay:" : ""}${this.inputs.activeSymbol}:${this.inputs.timeframe}`;
    const newest = bars[bars.length - 1];
    const keyChanged = key !== this.loadedKey;
    if (newest === undefined) {
      this.bars = [];
      this.live = null;
      this.showBars([]);
      this.volumeData();
      for (const f of this.followers) f.setData([]);
    } else {
      let list: readonly OhlcvBar[] = bars;
      const live = this.live;
      if (!keyChanged && newest === this.loadedNewest && live !== null) {
        if (live.time > newest.time) list = [...bars, live];
        else if (live.time === newest.time) list = [...bars.slice(0, -1), live];
      }
      // A copy of its own: ticks replace its newest bar in place, never the store's list.
      this.bars = list === bars ? bars.slice() : list;
      const last = list[list.length - 1] ?? newest;
      this.live = { ...last };
      this.showBars(list);
      this.volumeData();
      for (const f of this.followers) f.setData(list);
    }
    this.loadedNewest = newest ?? null;
    if (keyChanged) {
      this.chart.timeScale().resetTimeScale();
      this.chart.priceScale("right").applyOptions({ autoScale: true });
    }
    this.loadedKey = key;
    this.updateCountdown();
    this.overlay.requestUpdate();
  }

  /**
   * The closed bars as candles, every bar while replaying. Live, the last is the live bar's time
   * alone: its point stays on the time scale, so that the live series' data never adds one (the
   * library rebuilds and sorts every time point when a series' data adds or drops one).
   */
  private closedCandles(list: readonly OhlcvBar[]): (CandlestickData<UTCTimestamp> | WhitespaceData<UTCTimestamp>)[] {
    const live = this.replaying ? undefined : list[list.length - 1];
    const n = live === undefined ? list.length : list.length - 1;
    const out = new Array<CandlestickData<UTCTimestamp> | WhitespaceData<UTCTimestamp>>(n);
    for (let i = 0; i < n; i++) out[i] = toCandle(list[i] as OhlcvBar);
    if (live !== undefined) out.push({ time: live.time as UTCTimestamp });
    return out;
  }

  /** The series take `list`: the closed bars in the big one, the live bar in its own. */
  private showBars(list: readonly OhlcvBar[]): void {
    this.candles.setData(this.closedCandles(list));
    const live = this.replaying ? undefined : list[list.length - 1];
    if (live !== undefined) this.liveCandle.setData([toCandle(live)]);
    else if (this.liveShown !== null) this.liveCandle.setData([]);
    this.liveShown = live?.time ?? null;
    this.applyLastValue();
  }

  /** The live bar's new state; while replaying the big series holds it. */
  private showLive(bar: OhlcvBar): void {
    if (this.replaying) this.candles.update(toCandle(bar));
    else if (this.liveShown === bar.time) this.liveCandle.update(toCandle(bar));
    else {
      this.liveCandle.setData([toCandle(bar)]);
      this.liveShown = bar.time;
    }
  }

  /** The last value's label and line (shown when the bid and ask lines are not) on the series that ends with the live bar. */
  private applyLastValue(): void {
    const show = !this.look.showBidAskLines;
    const onCandles = show && this.replaying;
    const onLive = show && !this.replaying;
    if (this.lastValueOn.candles !== onCandles) this.candles.applyOptions({ lastValueVisible: onCandles, priceLineVisible: onCandles });
    if (this.lastValueOn.live !== onLive) this.liveCandle.applyOptions({ lastValueVisible: onLive, priceLineVisible: onLive });
    this.lastValueOn = { candles: onCandles, live: onLive };
  }

  /** The volume histogram holds data only while it is shown: 50,000 hidden columns cost a load. */
  private volumeData(): void {
    const bars = this.look.showVolume ? this.bars : [];
    if (bars === this.volumeBars) return;
    this.volumeBars = bars;
    this.volume.setData(bars.map(toVolume));
  }

  // ---- ticks ---------------------------------------------------------------------------------

  /**
   * Every quote widens the live bar; the series takes it at the calm beat (see terminal/calm),
   * together with the window's other figures that follow the market: the chart's pane is most of
   * the window, and drawn with every quote it made nearly every frame repaint all of it.
   */
  private onTick(tick: TickMessage): void {
    if (this.replaying) return;
    this.tick = tick;
    const live = this.live;
    if (live !== null) {
      const next = foldTick(live, tick.bid, tick.ts, this.inputs.timeframe);
      if (next.time !== live.time) {
        // A bar closed between two draws: the closed bars and the followers take its last state,
        // and the new bar's time joins the closed bars' series (see closedCandles).
        this.candles.update(toCandle(live));
        this.candles.update({ time: next.time as UTCTimestamp });
        for (const f of this.followers) f.live(live);
      }
      this.live = next;
      // The bars the overlay and the followers read end with the live bar.
      const bars = this.bars;
      const last = bars[bars.length - 1];
      if (last !== undefined && last.time === next.time) (bars as OhlcvBar[])[bars.length - 1] = next;
      else if (last !== undefined && next.time > last.time) this.bars = [...bars, next];
    }
    this.drawQueued ??= onCalmBeat(() => {
      this.drawQueued = null;
      if (!this.destroyed) this.drawQuote();
    });
  }

  /** The followed symbol's last quote and the live bar, onto the chart. */
  private drawQuote(): void {
    this.moveBidAsk();
    const live = this.live;
    if (live !== null) {
      this.showLive(live);
      for (const f of this.followers) f.live(live);
    }
    this.updateCountdown();
    if (this.inputs.stagedOrder?.action === "MARKET" && this.inputs.stagedOrder.symbol === this.inputs.activeSymbol) {
      this.overlay.requestUpdate();
    }
  }

  private applyBidAsk(): void {
    const show = this.look.showBidAskLines;
    this.applyLastValue();
    if (!show) {
      if (this.bidLine) this.candles.removePriceLine(this.bidLine);
      if (this.askLine) this.candles.removePriceLine(this.askLine);
      this.bidLine = null;
      this.askLine = null;
      return;
    }
    this.tick = this.store.getState().lastTick(this.inputs.activeSymbol);
    this.moveBidAsk();
  }

  private moveBidAsk(): void {
    if (!this.look.showBidAskLines) return;
    const tick = this.tick;
    if (tick === undefined) {
      if (this.bidLine) this.candles.removePriceLine(this.bidLine);
      if (this.askLine) this.candles.removePriceLine(this.askLine);
      this.bidLine = null;
      this.askLine = null;
      return;
    }
    const line = (title: string, color: string, price: number) => ({
      price,
      color,
      lineWidth: 1 as const,
      lineStyle: LineStyle.Solid,
      axisLabelVisible: true,
      title,
    });
    if (this.bidLine) this.bidLine.applyOptions({ price: tick.bid });
    else this.bidLine = this.candles.createPriceLine(line("Bid", "#94a3b8", tick.bid));
    if (this.askLine) this.askLine.applyOptions({ price: tick.ask });
    else this.askLine = this.candles.createPriceLine(line("Ask", "#ef4444", tick.ask));
  }

  private updateCountdown(): void {
    const live = this.live;
    if (!this.look.showCandleTimer || !this.inputs.sessionOpen || live === null) {
      this.timer.set("", 0);
      return;
    }
    const now = Date.now() / 1000 + this.inputs.brokerOffsetSec;
    this.timer.set(countdownText(secondsToNextBar(now, this.inputs.timeframe)), this.tick?.bid ?? live.close);
  }

  // ---- the overlay's frame ------------------------------------------------------------------

  private frame(): OverlayFrame {
    const staged = this.inputs.stagedOrder;
    const tick = this.tick;
    const stagedMarketPrice =
      staged !== null && staged.action === "MARKET" && tick !== undefined ? (staged.side === "BUY" ? tick.ask : tick.bid) : 0;
    const frame: OverlayFrame = { ...this.inputs, bars: this.bars, drag: this.drag, stagedMarketPrice, lastPrice: this.lastPrice() };
    return this.decorate === null ? frame : this.decorate(frame);
  }

  /** The price a trader sees as the last: the last bid, else the live close, else 0; the replay's close while replaying. */
  lastPrice(): number {
    if (this.replaying) return this.live?.close ?? 0;
    return this.tick?.bid ?? this.live?.close ?? 0;
  }

  // ---- replay ----------------------------------------------------------------------------------

  /** Switches the bar source; the next load takes the replay's bars under a key of their own. */
  setReplaying(on: boolean): void {
    if (on === this.replaying) return;
    this.replaying = on;
    this.tick = undefined;
    // A live quote's draw still waiting would put the live bar on the replay's chart.
    this.drawQueued?.();
    this.drawQueued = null;
  }

  /** A played bar: the newest candle grows or a new one opens; an older bar is ignored. */
  applyReplayBar(bar: OhlcvBar): void {
    const live = this.live;
    if (!this.replaying || (live !== null && bar.time < live.time)) return;
    this.live = { ...bar };
    const bars = this.bars;
    const last = bars[bars.length - 1];
    if (last !== undefined && last.time === bar.time) (bars as OhlcvBar[])[bars.length - 1] = this.live;
    else this.bars = [...bars, this.live];
    this.showLive(this.live);
    for (const f of this.followers) f.live(this.live);
    this.overlay.requestUpdate();
  }

  /** The time of the bar under a pane x, for the replay's candle picking. */
  timeAtX(x: number): number | null {
    const t = this.chart.timeScale().coordinateToTime(x);
    return typeof t === "number" ? t : null;
  }

  paneWidth(): number {
    return this.chart.timeScale().width();
  }

  // ---- navigation ----------------------------------------------------------------------------

  zoom(factor: number): void {
    const ts = this.chart.timeScale();
    const range = ts.getVisibleLogicalRange();
    if (range === null) return;
    const width = ts.width();
    const span = Math.min(Math.max((range.to - range.from) * factor, width / 60), width / 0.5);
    ts.setVisibleLogicalRange({ from: range.to - span, to: range.to });
  }

  scroll(direction: 1 | -1): void {
    const ts = this.chart.timeScale();
    const range = ts.getVisibleLogicalRange();
    if (range === null) return;
    const step = Math.max(1, 0.1 * (range.to - range.from));
    ts.scrollToPosition(ts.scrollPosition() + direction * step, false);
  }

  resetView(): void {
    this.chart.timeScale().resetTimeScale();
    this.chart.priceScale("right").applyOptions({ autoScale: true });
  }

  // ---- dragging trading lines ---------------------------------------------------------------

  /** Height of the first pane: with indicator panes below, only it takes gestures. */
  private firstPane(): { width: number; height: number } {
    const size = this.chart.paneSize(0);
    return { width: this.chart.timeScale().width(), height: size.height };
  }

  private pointerInFirstPane(e: PointerEvent): { x: number; y: number } | null {
    const rect = this.container.getBoundingClientRect();
    const x = e.clientX - rect.left;
    const y = e.clientY - rect.top;
    const pane = this.firstPane();
    return x >= 0 && x <= pane.width && y >= 0 && y <= pane.height ? { x, y } : null;
  }

  private hit(y: number): TradingDrag | null {
    return hitTradingLine(this.inputs, y, (p) => this.candles.priceToCoordinate(p));
  }

  private installPointer(): void {
    const down = (e: PointerEvent) => {
      // Trading lines are dragged with the crosshair; a drawing tool draws over them.
      if (e.button !== 0 || this.drag !== null || this.store.getState().activeTool !== "CROSSHAIR" || isChartControl(e.target)) return;
      const at = this.pointerInFirstPane(e);
      const drag = at === null ? null : this.hit(at.y);
      if (drag === null) return;
      // The press is the drag's, not the chart's: no pan, no crosshair gesture.
      e.preventDefault();
      e.stopPropagation();
      this.drag = drag;
      this.dragPointer = e.pointerId;
      try {
        this.stage.setPointerCapture(e.pointerId);
      } catch {
        // A pointer that is already gone: the up handler still ends the drag.
      }
      this.container.classList.add("is-line-drag");
      this.overlay.requestUpdate();
    };
    const move = (e: PointerEvent) => {
      const drag = this.drag;
      if (drag === null) {
        if (e.buttons === 0) {
          const at = this.pointerInFirstPane(e);
          const crosshair = this.store.getState().activeTool === "CROSSHAIR" && !isChartControl(e.target);
          this.container.classList.toggle("is-line-hover", crosshair && at !== null && this.hit(at.y) !== null);
        }
        return;
      }
      if (e.pointerId !== this.dragPointer) return;
      e.preventDefault();
      e.stopPropagation();
      const y = e.clientY - this.container.getBoundingClientRect().top;
      const price = this.candles.coordinateToPrice(y);
      if (price === null) return;
      const next = moveDrag(drag, price, this.inputs.digits);
      this.drag = next;
      if (next.target === "STAGED" && next.previewPrice > 0) {
        this.callbacks.onStagedMove(next.kind === "ENTRY" ? "entry" : next.kind === "SL" ? "sl" : "tp", next.previewPrice);
      }
      this.overlay.requestUpdate();
    };
    const up = (e: PointerEvent) => {
      const drag = this.drag;
      if (drag === null || e.pointerId !== this.dragPointer) return;
      e.preventDefault();
      e.stopPropagation();
      this.drag = null;
      this.dragPointer = null;
      this.container.classList.remove("is-line-drag");
      const y = e.clientY - this.container.getBoundingClientRect().top;
      this.overlay.requestUpdate();
      this.callbacks.onDragOutcome(releaseDrag(drag, y, this.inputs.digits));
    };
    const cancel = (e: PointerEvent) => {
      if (e.pointerId !== this.dragPointer) return;
      this.drag = null;
      this.dragPointer = null;
      this.container.classList.remove("is-line-drag");
      this.overlay.requestUpdate();
    };
    // Capture on the stage: the chart's own handlers sit below it and never see a press
    // that starts a line drag.
    this.stage.addEventListener("pointerdown", down, true);
    this.stage.addEventListener("pointermove", move, true);
    this.stage.addEventListener("pointerup", up, true);
    this.stage.addEventListener("pointercancel", cancel, true);
    this.undo.push(() => {
      this.stage.removeEventListener("pointerdown", down, true);
      this.stage.removeEventListener("pointermove", move, true);
      this.stage.removeEventListener("pointerup", up, true);
      this.stage.removeEventListener("pointercancel", cancel, true);
    });
  }
}
