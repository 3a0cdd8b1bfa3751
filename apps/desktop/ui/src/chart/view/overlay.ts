// The overlay: one series primitive of the candle series that paints everything over the
// candles that is not a series of the charting library. It keeps no state of its own; each
// paint reads the frame the chart view hands it (its view snapshot and the gesture state).
import type {
  IChartApi,
  IPrimitivePaneRenderer,
  IPrimitivePaneView,
  ISeriesApi,
  ISeriesPrimitive,
  SeriesAttachedParameter,
  SeriesType,
  UTCTimestamp,
} from "lightweight-charts";
import type { OhlcvBar } from "../../terminal/protocol";
import type { Drawing } from "../model/drawing";
import { paintTradingOverlays, type TradingPaintInput } from "./tradingOverlay";

type RenderTarget = Parameters<IPrimitivePaneRenderer["draw"]>[0];

/** What one paint reads: the trading overlays and the bars, with the session breaks. */
export interface OverlayFrame extends TradingPaintInput {
  timeframe: string;
  bars: readonly OhlcvBar[];
  drawings: readonly Drawing[];
  /** The followed mentors' drawings for this symbol and timeframe: read-only, never stored. */
  mentorDrawings: readonly Drawing[];
  selectedDrawingId: string | null;
  hoveredDrawingId: string | null;
  hideAllDrawings: boolean;
  /** The trader can share with followers: shared drawings wear the shared badge. */
  showSharedMarks: boolean;
  /** Price of one point of the symbol. */
  pointSize: number;
  /** The symbol's last bid, else the live bar's close, else 0. */
  lastPrice: number;
  stepSec: number;
  showSessionBreaks: boolean;
  sessionBreakTimestamps: readonly number[];
  sessionBreakColor: string;
}

export interface OverlayScene {
  chart: IChartApi;
  series: ISeriesApi<SeriesType>;
  width: number;
  height: number;
  toY: (price: number) => number | null;
}

/**
 * A layer painted between the session breaks and the trading overlays (the drawings).
 * `key` tells when its last picture still holds: while it answers the same text and the view
 * has not moved, the picture is reused, so a tick does not repaint every drawing.
 */
export interface OverlayLayer {
  key(frame: OverlayFrame): string | null;
  paint(ctx: CanvasRenderingContext2D, frame: OverlayFrame, scene: OverlayScene): void;
}

/** First index of a sorted list whose value is at least `x`. */
function lowerBound(list: readonly number[], x: number): number {
  let lo = 0;
  let hi = list.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if ((list[mid] ?? 0) < x) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

function paintSessionBreaks(ctx: CanvasRenderingContext2D, frame: OverlayFrame, chart: IChartApi, width: number, height: number): void {
  if (!frame.showSessionBreaks || frame.sessionBreakTimestamps.length === 0) return;
  const timeScale = chart.timeScale();
  const range = timeScale.getVisibleRange();
  if (range === null) return;
  const from = Number(range.from) - frame.stepSec;
  const to = Number(range.to) + frame.stepSec;
  const list = frame.sessionBreakTimestamps;
  ctx.strokeStyle = frame.sessionBreakColor;
  ctx.lineWidth = 1;
  ctx.setLineDash([4, 4]);
  ctx.beginPath();
  for (let i = lowerBound(list, from); i < list.length; i++) {
    const t = list[i] ?? 0;
    if (t > to) break;
    const x = timeScale.timeToCoordinate(t as UTCTimestamp);
    if (x === null || x < 0 || x > width) continue;
    const px = Math.round(x) + 0.5;
    ctx.moveTo(px, 0);
    ctx.lineTo(px, height);
  }
  ctx.stroke();
  ctx.setLineDash([]);
}

/**
 * A picture of a layer, reused while its key and the view's transform stay the same. The
 * library paints every scroll or zoom step twice (in the frame of the change, and again in the
 * next while its price scale settles), so while the view moves in steps that rest (the wheel,
 * the keys, a tick) a new view is painted into the picture and its second paint only copies it.
 * While every paint brings a new view (a drag, whose next move comes with the second paint) the
 * picture would never be used again: the layer then paints straight onto the chart, and into
 * the picture once the view rests.
 */
class LayerCache {
  private canvas: HTMLCanvasElement | null = null;
  /** The key of the picture held. */
  private lastKey: string | null = null;
  /** The key of the last paint, held or straight. */
  private seenKey: string | null = null;
  /** Whether the last paint's view had been painted before it. */
  private repeated = false;

  draw(target: RenderTarget, key: string | null, paint: (ctx: CanvasRenderingContext2D) => void): void {
    target.useBitmapCoordinateSpace((scope) => {
      const { bitmapSize, horizontalPixelRatio: hpr, verticalPixelRatio: vpr } = scope;
      const full = key === null ? null : `${key}|${bitmapSize.width}x${bitmapSize.height}|${hpr}|${vpr}`;
      const again = full !== null && full === this.seenKey;
      const rested = this.repeated;
      this.seenKey = full;
      this.repeated = again;
      if (full !== null && full === this.lastKey) {
        scope.context.drawImage(this.canvas as HTMLCanvasElement, 0, 0);
        return;
      }
      if (full === null || (!again && !rested) || typeof document === "undefined") {
        // Only the views painted in a row count: an older picture is never shown again.
        this.lastKey = null;
        scope.context.save();
        scope.context.scale(hpr, vpr);
        paint(scope.context);
        scope.context.restore();
        return;
      }
      if (this.canvas === null) this.canvas = document.createElement("canvas");
      const canvas = this.canvas;
      if (canvas.width !== bitmapSize.width || canvas.height !== bitmapSize.height) {
        canvas.width = bitmapSize.width;
        canvas.height = bitmapSize.height;
      }
      const ctx = canvas.getContext("2d");
      if (ctx === null) return;
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.clearRect(0, 0, canvas.width, canvas.height);
      ctx.scale(hpr, vpr);
      paint(ctx);
      this.lastKey = full;
      scope.context.drawImage(canvas, 0, 0);
    });
  }

  forget(): void {
    this.lastKey = null;
    this.seenKey = null;
    this.repeated = false;
    this.canvas = null;
  }
}

export class ChartOverlay implements ISeriesPrimitive {
  private chart: IChartApi | null = null;
  private series: ISeriesApi<SeriesType> | null = null;
  private request: (() => void) | null = null;
  private readonly caches: LayerCache[];
  private readonly views: readonly IPrimitivePaneView[];

  constructor(
    private readonly frame: () => OverlayFrame,
    private readonly layers: readonly OverlayLayer[] = [],
  ) {
    this.caches = layers.map(() => new LayerCache());
    const bottom: IPrimitivePaneRenderer = {
      draw: (target) => {
        const { chart } = this;
        if (chart === null) return;
        target.useMediaCoordinateSpace(({ context, mediaSize }) =>
          paintSessionBreaks(context, this.frame(), chart, mediaSize.width, mediaSize.height),
        );
      },
    };
    const top: IPrimitivePaneRenderer = { draw: (target) => this.drawTop(target) };
    this.views = [
      { zOrder: () => "bottom", renderer: () => bottom },
      { zOrder: () => "top", renderer: () => top },
    ];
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
    for (const c of this.caches) c.forget();
  }

  paneViews(): readonly IPrimitivePaneView[] {
    return this.views;
  }

  requestUpdate(): void {
    this.request?.();
  }

  private drawTop(target: RenderTarget): void {
    const { chart, series } = this;
    if (chart === null || series === null) return;
    const frame = this.frame();
    const toY = (price: number) => series.priceToCoordinate(price);
    const size = target.useMediaCoordinateSpace(({ mediaSize }) => mediaSize);
    const scene: OverlayScene = { chart, series, width: size.width, height: size.height, toY };
    if (this.layers.length > 0) {
      // The view's transform is part of the key: two prices and two bar positions place
      // every point of a linear chart.
      const ts = chart.timeScale();
      // The oldest bar's close: a reference that ticks do not move.
      const ref = frame.bars[0]?.close ?? 1;
      const view = `${ts.logicalToCoordinate(0 as never)}|${ts.logicalToCoordinate(1000 as never)}|${toY(ref)}|${toY(ref * 2)}`;
      this.layers.forEach((layer, i) => {
        const own = layer.key(frame);
        this.caches[i]?.draw(target, own === null ? null : `${view}|${own}`, (ctx) => {
          layer.paint(ctx, frame, scene);
        });
      });
    }
    target.useMediaCoordinateSpace(({ context, mediaSize }) => paintTradingOverlays(context, frame, mediaSize.width, toY));
  }
}
