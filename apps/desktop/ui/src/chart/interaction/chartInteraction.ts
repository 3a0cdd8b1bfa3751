// The drawing gestures hooked to one mounted chart: pointer events from the chart stage, the
// overlay input layer over the chart, the keyboard shortcuts and the clipboard. The state
// machine is DrawingGestures; this class only translates the page's events for it.
import type { IChartApi, ISeriesApi, Logical, UTCTimestamp } from "lightweight-charts";
import type { OhlcvBar } from "../../terminal/protocol";
import type { TerminalStore } from "../../terminal/store";
import { indicatorStore } from "../indicatorStore";
import { drawingFromClipboardText, drawingToClipboardText } from "../model/clipboard";
import { drawingTemplates } from "../model/templates";
import { measureTextBox } from "../tools/text";
import type { OverlayFrame } from "../view/overlay";
import type { ChartSpace } from "./chartPoint";
import { DRAFT_ID, DrawingGestures } from "./gestures/machine";
import type { GesturePointer } from "./gestures/types";
import { placePastedDrawing } from "./paste";

/** Presses and hovers over these belong to them, not to the chart. */
const CHART_CONTROLS =
  ".vn-chart-header, .vn-chart-nav, .vn-drawing-bar, .vn-symbol-popover, .vn-settings-popover, [data-dialog], .vn-ind-legend, .vn-ind-backdrop, .vn-qmenu, .vn-toolbar, .vn-chart-plus, [role=dialog]";

/** A press on one of the chart's own controls (the header, the bars, a popover or dialog): not the chart's. */
export function isChartControl(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest(CHART_CONTROLS) !== null;
}

/** Where a key or a clipboard event is typing rather than a chart shortcut. */
export function isTypingTarget(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target instanceof HTMLElement && target.isContentEditable) return true;
  return target.closest("input, textarea, select, .vn-sel, .vn-sel-menu") !== null;
}

export interface ChartInteractionHost {
  chart: IChartApi;
  candles: ISeriesApi<"Candlestick">;
  container: HTMLElement;
  stage: HTMLElement;
  store: TerminalStore;
  /** The bars the chart shows now (with the live bar). */
  bars(): readonly OhlcvBar[];
  view(): { digits: number; pointSize: number; stepSec: number };
  requestRepaint(): void;
  /** The alert editor is open: the shortcuts stay off. */
  alertEditorOpen(): boolean;
  onMenu(x: number, y: number, price: number): void;
  onAddAlert(): void;
}

export class ChartInteraction {
  readonly gestures: DrawingGestures;
  private readonly input: HTMLDivElement;
  private readonly undo: (() => void)[] = [];
  private pointer: number | null = null;

  constructor(private readonly host: ChartInteractionHost) {
    this.gestures = new DrawingGestures(() => host.store.getState(), () => this.space(), {
      newDrawingStyle: (tool) => drawingTemplates.newDrawingStyle(tool),
      measureText: measureTextBox,
    });
    this.input = document.createElement("div");
    this.input.className = "vn-overlay-canvas";
    this.input.dataset.testid = "chart-input-layer";
    host.stage.appendChild(this.input);
    this.undo.push(() => this.input.remove());
    this.install();
    this.undo.push(
      host.store.subscribe(
        (s) => [s.activeTool, s.activeSymbol] as const,
        () => {
          this.gestures.reset();
          this.refresh();
        },
        { equalityFn: (a, b) => a[0] === b[0] && a[1] === b[1] },
      ),
    );
    this.refresh();
  }

  destroy(): void {
    for (const u of this.undo.reverse()) u();
  }

  /** The frame as painted: the dragged drawing at its preview, the draft on top, the hover. */
  decorate(frame: OverlayFrame): OverlayFrame {
    const drawings = this.gestures.paintedDrawings(frame.drawings);
    const drafting = this.gestures.draft !== null && drawings !== frame.drawings && drawings[drawings.length - 1]?.id === DRAFT_ID;
    return {
      ...frame,
      drawings,
      selectedDrawingId: drafting ? DRAFT_ID : frame.selectedDrawingId,
      hoveredDrawingId: this.gestures.hoveredDrawingId,
    };
  }

  space(): ChartSpace {
    const { chart, candles } = this.host;
    const ts = chart.timeScale();
    const view = this.host.view();
    return {
      bars: this.host.bars(),
      stepSec: view.stepSec,
      digits: view.digits,
      pointSize: view.pointSize,
      paneWidth: ts.width(),
      coordinateToLogical: (x) => ts.coordinateToLogical(x),
      logicalToCoordinate: (l) => ts.logicalToCoordinate(l as Logical),
      timeToCoordinate: (t) => ts.timeToCoordinate(t as UTCTimestamp),
      coordinateToPrice: (y) => candles.coordinateToPrice(y),
      priceToCoordinate: (p) => candles.priceToCoordinate(p),
    };
  }

  private refresh(): void {
    const g = this.gestures;
    this.input.style.pointerEvents = g.takesPointer() ? "auto" : "none";
    this.input.style.cursor = g.cursor() ?? "";
    this.host.requestRepaint();
  }

  private at(e: MouseEvent): GesturePointer {
    const rect = this.host.container.getBoundingClientRect();
    const x = e.clientX - rect.left;
    const y = e.clientY - rect.top;
    const width = this.host.chart.timeScale().width();
    const height = this.host.chart.paneSize(0).height;
    return { x, y, button: e.button, shiftKey: e.shiftKey, time: e.timeStamp, inPane: x >= 0 && x <= width && y >= 0 && y <= height };
  }

  private onControl(e: Event): boolean {
    return isChartControl(e.target);
  }

  private take(e: Event): void {
    e.preventDefault();
    e.stopPropagation();
  }

  private shortcutsOff(): boolean {
    const s = this.host.store.getState();
    const ind = indicatorStore().getState();
    return s.drawingSettingsId !== null || this.host.alertEditorOpen() || ind.libraryOpen || ind.settingsId !== null;
  }

  private install(): void {
    const { stage } = this.host;
    const g = this.gestures;
    const down = (e: PointerEvent) => {
      // A trading line took the press first.
      if (e.defaultPrevented || this.pointer !== null || this.onControl(e)) return;
      if (e.button !== 0) return;
      if (g.down(this.at(e))) {
        this.take(e);
        this.pointer = e.pointerId;
        try {
          stage.setPointerCapture(e.pointerId);
        } catch {
          // The pointer is gone already; its release still ends the gesture.
        }
      }
      this.refresh();
    };
    const move = (e: PointerEvent) => {
      if (this.pointer === null && this.onControl(e)) {
        g.leave();
        this.refresh();
        return;
      }
      if (this.pointer !== null && e.pointerId !== this.pointer) return;
      if (g.move(this.at(e)) && this.pointer !== null) this.take(e);
      this.refresh();
    };
    const up = (e: PointerEvent) => {
      if (this.pointer === null || e.pointerId !== this.pointer) return;
      this.pointer = null;
      g.up(this.at(e));
      this.take(e);
      this.refresh();
    };
    const cancel = (e: PointerEvent) => {
      if (e.pointerId !== this.pointer) return;
      this.pointer = null;
      g.cancel();
      this.refresh();
    };
    const leave = () => {
      g.leave();
      this.refresh();
    };
    const context = (e: MouseEvent) => {
      if (this.onControl(e)) return;
      const r = g.rightClick(this.at(e));
      if (!r.taken) return;
      e.preventDefault();
      if (r.menuPrice !== null) this.host.onMenu(e.clientX, e.clientY, r.menuPrice);
      this.refresh();
    };
    const key = (e: KeyboardEvent) => {
      if (e.defaultPrevented || this.shortcutsOff() || isTypingTarget(e.target)) return;
      const outcome = g.key(e);
      if (outcome === "none") return;
      e.preventDefault();
      if (outcome === "openIndicators") indicatorStore().getState().setLibraryOpen(true);
      if (outcome === "addAlert") this.host.onAddAlert();
      this.refresh();
    };
    const copy = (e: ClipboardEvent) => {
      if (this.host.store.getState().drawingSettingsId !== null || isTypingTarget(e.target)) return;
      if ((window.getSelection()?.toString() ?? "") !== "" || e.clipboardData === null) return;
      const s = this.host.store.getState();
      const d = s.drawings.find((x) => x.id === s.selectedDrawingId);
      if (d === undefined) return;
      e.clipboardData.setData("text/plain", drawingToClipboardText(d));
      e.preventDefault();
      if (e.type === "cut") s.removeDrawing(d.id);
    };
    const paste = (e: ClipboardEvent) => {
      if (this.host.store.getState().drawingSettingsId !== null || isTypingTarget(e.target)) return;
      const drawing = drawingFromClipboardText(e.clipboardData?.getData("text/plain") ?? "");
      if (drawing === null) return;
      e.preventDefault();
      const s = this.host.store.getState();
      const ts = this.host.chart.timeScale();
      const range = ts.getVisibleLogicalRange();
      const copy = placePastedDrawing(
        this.space(),
        drawing,
        {
          pointer: g.lastPointer,
          visibleCentre: range === null ? null : (range.from + range.to) / 2,
          middlePrice: this.host.candles.coordinateToPrice(this.host.chart.paneSize(0).height / 2),
        },
        { symbol: s.activeSymbol, timeframe: s.timeframe },
      );
      s.setActiveTool("CROSSHAIR");
      g.dropMeasure();
      s.addDrawing(copy);
      this.refresh();
    };
    stage.addEventListener("pointerdown", down, true);
    stage.addEventListener("pointermove", move, true);
    stage.addEventListener("pointerup", up, true);
    stage.addEventListener("pointercancel", cancel, true);
    stage.addEventListener("pointerleave", leave);
    stage.addEventListener("contextmenu", context, true);
    window.addEventListener("keydown", key);
    document.addEventListener("copy", copy);
    document.addEventListener("cut", copy);
    document.addEventListener("paste", paste);
    this.undo.push(() => {
      stage.removeEventListener("pointerdown", down, true);
      stage.removeEventListener("pointermove", move, true);
      stage.removeEventListener("pointerup", up, true);
      stage.removeEventListener("pointercancel", cancel, true);
      stage.removeEventListener("pointerleave", leave);
      stage.removeEventListener("contextmenu", context, true);
      window.removeEventListener("keydown", key);
      document.removeEventListener("copy", copy);
      document.removeEventListener("cut", copy);
      document.removeEventListener("paste", paste);
    });
  }
}
