// The indicator layer of one chart: the series, panes and pane drawings of the configured
// indicators, fed the chart's bars, with the value texts of the legend. A tick updates the
// newest value of each indicator only.
import {
  LineSeries,
  LineStyle,
  type IChartApi,
  type IPriceLine,
  type IPrimitivePaneRenderer,
  type IPrimitivePaneView,
  type ISeriesApi,
  type ISeriesPrimitive,
  type LineData,
  type MouseEventParams,
  type SeriesAttachedParameter,
  type SeriesType,
  type UTCTimestamp,
  type WhitespaceData,
} from "lightweight-charts";
import type { EmaConfig, IndicatorConfig, PriceBar, RsiConfig, SessionsConfig } from "../model/indicators/catalog";
import { emaCalculation } from "../model/indicators/ema";
import { rsiCalculation } from "../model/indicators/rsi";
import { IncrementalSeries, type SeriesPoint } from "../model/indicators/series";
import { SESSIONS_MAX_STEP_SEC, SessionBoxes } from "../model/indicators/sessions";
import { withOpacity } from "./paint";

export interface IndicatorContext {
  digits: number;
  stepSec: number;
  brokerOffsetSec: number;
}

export const RSI_PANE_HEIGHT = 120;
export const SESSIONS_LONG_TEXT = "shown up to H1";
const SESSION_FONT = "600 11px system-ui, -apple-system, Segoe UI, sans-serif";

type RenderTarget = Parameters<IPrimitivePaneRenderer["draw"]>[0];
type Point = LineData<UTCTimestamp> | WhitespaceData<UTCTimestamp>;

const toPoint = (p: SeriesPoint): Point =>
  p.value === undefined ? { time: p.time as UTCTimestamp } : { time: p.time as UTCTimestamp, value: p.value };

function lineStyleOf(style: string): LineStyle {
  return style === "dashed" ? LineStyle.Dashed : style === "dotted" ? LineStyle.Dotted : LineStyle.Solid;
}

type LineOptions = NonNullable<Parameters<ISeriesApi<"Line">["applyOptions"]>[0]>;

/**
 * An indicator's line as two series: the closed bars' values, and a tail of the last closed value
 * and the live one. Any data change makes the library rebuild the drawn items of all of a series'
 * points: with the live value in the one series, every beat rebuilt 50,000 of them.
 */
class LiveLine {
  /** The closed bars' values: its pane, price scale, levels and band are the indicator's. */
  readonly series: ISeriesApi<"Line">;
  private readonly tail: ISeriesApi<"Line">;
  private tailTime: number | null = null;

  constructor(
    private readonly chart: IChartApi,
    options: LineOptions,
    paneIndex: number,
  ) {
    this.series = chart.addSeries(LineSeries, { ...options, lastValueVisible: false }, paneIndex);
    this.tail = chart.addSeries(LineSeries, options, this.series.getPane().paneIndex());
  }

  /** The same look on both; the last value's label is the tail's. */
  applyOptions(options: LineOptions): void {
    this.series.applyOptions({ ...options, lastValueVisible: false });
    this.tail.applyOptions(options);
  }

  reset(calc: IncrementalSeries<unknown>, bars: readonly PriceBar[]): void {
    calc.reset(bars);
    const points = calc.data();
    const closed = Math.max(0, points.length - 1);
    const head = new Array<Point>(closed);
    for (let i = 0; i < closed; i++) head[i] = toPoint(points[i] as SeriesPoint);
    this.series.setData(head);
    this.tail.setData(points.slice(Math.max(0, points.length - 2)).map(toPoint));
    this.tailTime = points[points.length - 1]?.time ?? null;
  }

  /** The newest bar: one value recomputed; a bar that closed joins the closed values once. */
  live(calc: IncrementalSeries<unknown>, bar: PriceBar): void {
    calc.live(bar);
    const last = calc.lastPoint();
    if (last === null) return;
    if (last.time === this.tailTime) {
      this.tail.update(toPoint(last));
      return;
    }
    const closed = calc.point(calc.length - 2);
    if (closed !== null) this.series.update(toPoint(closed));
    this.tail.setData(closed === null ? [toPoint(last)] : [toPoint(closed), toPoint(last)]);
    this.tailTime = last.time;
  }

  destroy(): void {
    this.chart.removeSeries(this.tail);
    this.chart.removeSeries(this.series);
  }
}

/** The value at the hovered bar, else the newest; "—" where the bar has none. */
function valueText(calc: IncrementalSeries<unknown>, index: number | null, decimals: number): string {
  const v = index === null ? calc.lastPoint()?.value : (calc.valueAt(index) ?? undefined);
  return v === undefined ? "—" : v.toFixed(decimals);
}

/** A primitive painting below its series with one draw function. */
class BelowSeries implements ISeriesPrimitive {
  chart: IChartApi | null = null;
  series: ISeriesApi<SeriesType> | null = null;
  private request: (() => void) | null = null;
  private readonly views: readonly IPrimitivePaneView[];

  constructor(paint: (target: RenderTarget, self: BelowSeries) => void) {
    const renderer: IPrimitivePaneRenderer = { draw: (target) => paint(target, this) };
    this.views = [{ zOrder: () => "bottom", renderer: () => renderer }];
  }

  attached(param: SeriesAttachedParameter): void {
    this.chart = param.chart;
    this.series = param.series;
    this.request = param.requestUpdate;
  }

  detached(): void {
    this.chart = null;
    this.series = null;
    this.request = null;
  }

  paneViews(): readonly IPrimitivePaneView[] {
    return this.views;
  }

  redraw(): void {
    this.request?.();
  }
}

interface Entry {
  config: IndicatorConfig;
  /** The series whose pane the indicator lives on; null for one on the price pane's primitive. */
  series: ISeriesApi<"Line"> | null;
  apply(config: IndicatorConfig, bars: readonly PriceBar[]): void;
  setContext(ctx: IndicatorContext, before: IndicatorContext, bars: readonly PriceBar[]): void;
  reset(bars: readonly PriceBar[]): void;
  live(bar: PriceBar): void;
  text(index: number | null): string;
  destroy(): void;
}

class EmaEntry implements Entry {
  readonly series: ISeriesApi<"Line">;
  private readonly line: LiveLine;
  private calc: IncrementalSeries<unknown>;

  constructor(
    chart: IChartApi,
    public config: EmaConfig,
    private ctx: IndicatorContext,
    bars: readonly PriceBar[],
  ) {
    this.line = new LiveLine(chart, { ...this.options(config), crosshairMarkerRadius: 3, priceLineVisible: false }, 0);
    this.series = this.line.series;
    this.calc = new IncrementalSeries(emaCalculation(config.length), config.source);
    this.reset(bars);
  }

  private options(c: EmaConfig) {
    return {
      color: c.color,
      lineWidth: c.lineWidth as 1 | 2 | 3 | 4,
      lineStyle: lineStyleOf(c.lineStyle),
      lastValueVisible: c.showPriceLabel,
      priceFormat: { type: "price" as const, precision: this.ctx.digits, minMove: 10 ** -this.ctx.digits },
    };
  }

  apply(config: IndicatorConfig, bars: readonly PriceBar[]): void {
    if (config.type !== "EMA") return;
    const before = this.config;
    this.config = config;
    this.line.applyOptions(this.options(config));
    if (before.length !== config.length || before.source !== config.source) {
      this.calc = new IncrementalSeries(emaCalculation(config.length), config.source);
      this.reset(bars);
    }
  }

  setContext(ctx: IndicatorContext, before: IndicatorContext): void {
    this.ctx = ctx;
    if (ctx.digits !== before.digits) this.line.applyOptions(this.options(this.config));
  }

  reset(bars: readonly PriceBar[]): void {
    this.line.reset(this.calc, bars);
  }

  live(bar: PriceBar): void {
    this.line.live(this.calc, bar);
  }

  text(index: number | null): string {
    return valueText(this.calc, index, this.ctx.digits);
  }

  destroy(): void {
    this.line.destroy();
  }
}

class RsiEntry implements Entry {
  readonly series: ISeriesApi<"Line">;
  private readonly line: LiveLine;
  private calc: IncrementalSeries<unknown>;
  private levels: IPriceLine[] = [];
  private readonly band: BelowSeries;

  constructor(
    chart: IChartApi,
    public config: RsiConfig,
    bars: readonly PriceBar[],
  ) {
    this.line = new LiveLine(
      chart,
      {
        ...this.options(config),
        priceLineVisible: false,
        lastValueVisible: true,
        priceFormat: { type: "price", precision: 2, minMove: 0.01 },
        autoscaleInfoProvider: () => ({ priceRange: { minValue: 0, maxValue: 100 } }),
      },
      chart.panes().length,
    );
    this.series = this.line.series;
    this.series.priceScale().applyOptions({ scaleMargins: { top: 0.08, bottom: 0.08 } });
    this.band = new BelowSeries((target, self) => this.paintBand(target, self));
    this.series.attachPrimitive(this.band);
    this.calc = new IncrementalSeries(rsiCalculation(config.length), config.source);
    this.buildLevels();
    this.reset(bars);
  }

  private options(c: RsiConfig) {
    return { color: c.color, lineWidth: c.lineWidth as 1 | 2 | 3 | 4 };
  }

  private buildLevels(): void {
    for (const l of this.levels) this.series.removePriceLine(l);
    this.levels = [];
    const c = this.config;
    if (!c.showLevels) return;
    const level = (price: number, lineStyle: LineStyle) =>
      this.series.createPriceLine({ price, color: c.levelColor, lineWidth: 1, lineStyle, axisLabelVisible: false, title: "" });
    this.levels = [level(c.upperLevel, LineStyle.Dashed), level(c.middleLevel, LineStyle.Dotted), level(c.lowerLevel, LineStyle.Dashed)];
  }

  private paintBand(target: RenderTarget, self: BelowSeries): void {
    const c = this.config;
    const series = self.series;
    if (!c.showBand || c.bandOpacity <= 0 || series === null) return;
    const top = series.priceToCoordinate(c.upperLevel);
    const bottom = series.priceToCoordinate(c.lowerLevel);
    if (top === null || bottom === null) return;
    target.useMediaCoordinateSpace(({ context, mediaSize }) => {
      context.fillStyle = withOpacity(c.bandColor, c.bandOpacity);
      context.fillRect(0, Math.min(top, bottom), mediaSize.width, Math.abs(bottom - top));
    });
  }

  apply(config: IndicatorConfig, bars: readonly PriceBar[]): void {
    if (config.type !== "RSI") return;
    const before = this.config;
    this.config = config;
    this.line.applyOptions(this.options(config));
    if (before.length !== config.length || before.source !== config.source) {
      this.calc = new IncrementalSeries(rsiCalculation(config.length), config.source);
      this.reset(bars);
    }
    this.buildLevels();
    this.band.redraw();
  }

  setContext(): void {}

  reset(bars: readonly PriceBar[]): void {
    this.line.reset(this.calc, bars);
  }

  live(bar: PriceBar): void {
    this.line.live(this.calc, bar);
  }

  text(index: number | null): string {
    return valueText(this.calc, index, 2);
  }

  destroy(): void {
    this.series.detachPrimitive(this.band);
    this.line.destroy();
  }
}

class SessionsEntry implements Entry {
  readonly series = null;
  private boxes: SessionBoxes;
  private readonly primitive: BelowSeries;

  constructor(
    private readonly candles: ISeriesApi<"Candlestick">,
    public config: SessionsConfig,
    private ctx: IndicatorContext,
    bars: readonly PriceBar[],
  ) {
    this.boxes = new SessionBoxes(config.sessions, ctx.brokerOffsetSec);
    this.primitive = new BelowSeries((target, self) => this.paint(target, self));
    candles.attachPrimitive(this.primitive);
    this.reset(bars);
  }

  private shown(): boolean {
    return this.ctx.stepSec <= SESSIONS_MAX_STEP_SEC;
  }

  apply(config: IndicatorConfig, bars: readonly PriceBar[]): void {
    if (config.type !== "SESSIONS") return;
    const rebuild = JSON.stringify(config.sessions) !== JSON.stringify(this.config.sessions);
    this.config = config;
    if (rebuild) {
      this.boxes = new SessionBoxes(config.sessions, this.ctx.brokerOffsetSec);
      this.reset(bars);
    }
    this.primitive.redraw();
  }

  setContext(ctx: IndicatorContext, before: IndicatorContext, bars: readonly PriceBar[]): void {
    this.ctx = ctx;
    if (ctx.brokerOffsetSec !== before.brokerOffsetSec || ctx.stepSec !== before.stepSec) {
      this.boxes = new SessionBoxes(this.config.sessions, ctx.brokerOffsetSec);
      this.reset(bars);
    }
    this.primitive.redraw();
  }

  reset(bars: readonly PriceBar[]): void {
    this.boxes.reset(this.shown() ? bars : []);
    this.primitive.redraw();
  }

  live(bar: PriceBar): void {
    if (this.shown()) this.boxes.live(bar);
  }

  text(): string {
    return this.shown() ? "" : SESSIONS_LONG_TEXT;
  }

  private paint(target: RenderTarget, self: BelowSeries): void {
    const { chart, series } = self;
    if (chart === null || series === null || !this.shown()) return;
    const c = this.config;
    const ts = chart.timeScale();
    const range = ts.getVisibleLogicalRange();
    if (range === null) return;
    const from = range.from - 1;
    const to = range.to + 1;
    const spacing = ts.options().barSpacing;
    const colours = new Map(c.sessions.filter((s) => s.enabled).map((s) => [s.id, s]));
    target.useMediaCoordinateSpace(({ context, mediaSize }) => {
      for (const box of this.boxes.shownBoxes(c.daysBack)) {
        const session = colours.get(box.sessionId);
        if (session === undefined || box.endIndex < from || box.startIndex > to) continue;
        const x0 = ts.logicalToCoordinate(box.startIndex as never);
        const x1 = ts.logicalToCoordinate(box.endIndex as never);
        const yHigh = series.priceToCoordinate(box.high);
        const yLow = series.priceToCoordinate(box.low);
        if (x0 === null || x1 === null || yHigh === null || yLow === null) continue;
        const left = x0 - spacing / 2;
        const right = x1 + spacing / 2;
        const top = Math.min(yHigh, yLow);
        const height = Math.max(1, Math.abs(yLow - yHigh));
        if (c.fillOpacity > 0) {
          context.save();
          context.beginPath();
          context.rect(-1, -1, mediaSize.width + 2, mediaSize.height + 2);
          context.clip();
          context.fillStyle = withOpacity(session.color, c.fillOpacity);
          context.fillRect(left, top, right - left, height);
          context.restore();
        }
        if (c.showBorder) {
          context.strokeStyle = withOpacity(session.color, 0.65);
          context.lineWidth = 1;
          context.strokeRect(Math.round(left) + 0.5, Math.round(top) + 0.5, Math.round(right - left), Math.round(height));
        }
        context.fillStyle = withOpacity(session.color, 0.95);
        context.font = SESSION_FONT;
        if (c.showLabels && left >= -40) {
          context.textAlign = "left";
          context.textBaseline = "bottom";
          context.fillText(session.name, left + 3, top - 3);
        }
        if (c.showHighLow) {
          context.textAlign = "right";
          context.textBaseline = "bottom";
          context.fillText(box.high.toFixed(this.ctx.digits), right - 3, top - 3);
          context.textBaseline = "top";
          context.fillText(box.low.toFixed(this.ctx.digits), right - 3, top + height + 3);
        }
      }
    });
  }

  destroy(): void {
    this.candles.detachPrimitive(this.primitive);
  }
}

export class IndicatorLayer {
  private readonly entries = new Map<string, Entry>();
  private bars: PriceBar[] = [];
  private hovered: number | null = null;
  private readonly listeners = new Set<() => void>();
  private frame: number | null = null;
  private readonly onCrosshair: (param: MouseEventParams) => void;

  constructor(
    private readonly chart: IChartApi,
    private readonly candles: ISeriesApi<"Candlestick">,
    private ctx: IndicatorContext,
  ) {
    this.onCrosshair = (param) => {
      const index = param.point !== undefined && param.logical !== undefined ? Math.round(param.logical) : null;
      const hovered = index !== null && index >= 0 && index < this.bars.length ? index : null;
      if (hovered === this.hovered) return;
      this.hovered = hovered;
      this.notify();
    };
    chart.subscribeCrosshairMove(this.onCrosshair);
  }

  /** Shows exactly the visible configurations. */
  sync(configs: readonly IndicatorConfig[]): void {
    const visible = new Map(configs.filter((c) => c.visible).map((c) => [c.id, c]));
    for (const [id, entry] of this.entries) {
      if (!visible.has(id)) {
        entry.destroy();
        this.entries.delete(id);
      }
    }
    // A new pane takes its share from the others: the panes below the price pane keep
    // their heights, and each new one is given its own.
    const heights = this.chart.panes().map((p) => p.getHeight());
    const created: Entry[] = [];
    for (const [id, config] of visible) {
      const entry = this.entries.get(id);
      if (entry === undefined) {
        const made = this.create(config);
        this.entries.set(id, made);
        created.push(made);
      } else if (entry.config !== config) entry.apply(config, this.bars);
    }
    this.removeEmptyPanes();
    if (created.some((e) => e.series !== null)) this.shareHeights(heights, created);
    this.notify();
  }

  private create(config: IndicatorConfig): Entry {
    switch (config.type) {
      case "EMA":
        return new EmaEntry(this.chart, config, this.ctx, this.bars);
      case "RSI":
        return new RsiEntry(this.chart, config, this.bars);
      case "SESSIONS":
        return new SessionsEntry(this.candles, config, this.ctx, this.bars);
    }
  }

  /**
   * Pane shares as stretch factors in pixels: a pane just made has no height yet, so the
   * library's own height setter would split the wrong amounts.
   */
  private shareHeights(before: readonly number[], created: readonly Entry[]): void {
    const fresh = new Set(created.map((e) => e.series?.getPane().paneIndex()));
    const host = this.chart.chartElement().parentElement;
    const laidOut = before.reduce((a, b) => a + b, 0);
    const total = laidOut > 0 ? laidOut : (host?.clientHeight ?? 0) - this.chart.timeScale().height();
    const panes = this.chart.panes();
    const heights = panes.map((_, i) => (i === 0 ? 0 : fresh.has(i) ? RSI_PANE_HEIGHT : (before[i] ?? RSI_PANE_HEIGHT)));
    heights[0] = Math.max(30, total - heights.reduce((a, b) => a + b, 0));
    panes.forEach((pane, i) => pane.setStretchFactor(heights[i] ?? RSI_PANE_HEIGHT));
  }

  private removeEmptyPanes(): void {
    const panes = this.chart.panes();
    for (let i = panes.length - 1; i >= 1; i--) {
      if (panes[i]?.getSeries().length === 0) this.chart.removePane(i);
    }
  }

  setContext(ctx: IndicatorContext): void {
    const before = this.ctx;
    if (ctx.digits === before.digits && ctx.stepSec === before.stepSec && ctx.brokerOffsetSec === before.brokerOffsetSec) return;
    this.ctx = ctx;
    for (const entry of this.entries.values()) entry.setContext(ctx, before, this.bars);
    this.notify();
  }

  setData(bars: readonly PriceBar[]): void {
    this.bars = bars.slice();
    this.hovered = null;
    for (const entry of this.entries.values()) entry.reset(this.bars);
    this.notify();
  }

  live(bar: PriceBar): void {
    const n = this.bars.length;
    const newest = this.bars[n - 1];
    if (newest !== undefined && bar.time < newest.time) return;
    if (newest !== undefined && bar.time === newest.time) this.bars[n - 1] = bar;
    else this.bars.push(bar);
    for (const entry of this.entries.values()) entry.live(bar);
    if (this.hovered === null) this.notify();
  }

  /** Indicator id → value text at the hovered bar, else the newest. */
  values(): Map<string, string> {
    const out = new Map<string, string>();
    for (const [id, entry] of this.entries) out.set(id, entry.text(this.hovered));
    return out;
  }

  /** Pixels from the chart's top to the top of the indicator's pane; null on the price pane. */
  paneTop(id: string): number | null {
    const series = this.entries.get(id)?.series ?? null;
    if (series === null) return null;
    const index = series.getPane().paneIndex();
    if (index <= 0) return null;
    const panes = this.chart.panes();
    let top = 0;
    for (let i = 0; i < index; i++) top += (panes[i]?.getHeight() ?? 0) + 1;
    return top;
  }

  /** Called at most once per animation frame after changes. */
  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private notify(): void {
    if (this.frame !== null || this.listeners.size === 0) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = null;
      for (const l of this.listeners) l();
    });
  }

  destroy(): void {
    if (this.frame !== null) cancelAnimationFrame(this.frame);
    this.chart.unsubscribeCrosshairMove(this.onCrosshair);
    for (const entry of this.entries.values()) entry.destroy();
    this.entries.clear();
    this.listeners.clear();
  }
}
