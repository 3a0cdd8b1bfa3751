// The countdown to the next candle: a label on the price axis just below the bid.
import type { ISeriesApi, ISeriesPrimitive, ISeriesPrimitiveAxisView, SeriesAttachedParameter, SeriesType } from "lightweight-charts";

export const TIMER_FONT_SIZE = 12;

export class CandleTimerLabel implements ISeriesPrimitive {
  private series: ISeriesApi<SeriesType> | null = null;
  private request: (() => void) | null = null;
  private text = "";
  private price = 0;
  private readonly view: ISeriesPrimitiveAxisView;

  constructor() {
    const offset = Math.round(TIMER_FONT_SIZE * 1.5) + 1;
    this.view = {
      coordinate: () => {
        const y = this.series !== null && this.price > 0 ? this.series.priceToCoordinate(this.price) : null;
        return y === null ? -1000 : y + offset;
      },
      text: () => this.text,
      textColor: () => "#e2e8f0",
      backColor: () => "#334155",
      visible: () => this.text !== "" && this.series !== null && this.price > 0 && this.series.priceToCoordinate(this.price) !== null,
      tickVisible: () => false,
    };
  }

  attached(param: SeriesAttachedParameter): void {
    this.series = param.series;
    this.request = param.requestUpdate;
  }

  detached(): void {
    this.series = null;
    this.request = null;
  }

  priceAxisViews(): readonly ISeriesPrimitiveAxisView[] {
    return [this.view];
  }

  /**
   * Shows `text` under `price`; an empty text hides the label. A new price alone is taken at the
   * chart's next redraw, which the quote that moved it makes anyway (the bid line, the live bar):
   * a primitive's request is a full update of the chart, which the library paints twice.
   */
  set(text: string, price: number): void {
    const shown = text !== this.text || price > 0 !== this.price > 0;
    this.text = text;
    this.price = price;
    if (shown) this.request?.();
  }
}
