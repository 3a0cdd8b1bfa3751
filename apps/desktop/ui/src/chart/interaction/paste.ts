// Where a pasted drawing lands: at the pointer when it is over the chart, in the middle of
// the view when it came from another symbol, else five bars to the right of where it was.
import { roundTo } from "../../terminal/numbers";
import type { Timeframe } from "../../terminal/protocol";
import type { AnchorPoint, Drawing } from "../model/drawing";
import { logicalToTime } from "../model/geometry";
import { logicalOf, pointAt, type ChartSpace } from "./chartPoint";
import { newDrawingId } from "./gestures/context";

export interface PasteView {
  /** The last pointer position over the chart stage, in container coordinates. */
  pointer: { x: number; y: number } | null;
  /** The centre of the visible logical range, when known. */
  visibleCentre: number | null;
  /** The price at the first pane's vertical middle, when known. */
  middlePrice: number | null;
}

export interface PasteTarget {
  symbol: string;
  timeframe: Timeframe;
}

/** The shift of a paste in bars and price. */
export function pasteShift(space: ChartSpace, drawing: Drawing, view: PasteView, target: PasteTarget): { bars: number; price: number } {
  const anchor = logicalOf(space, drawing.p1.time);
  const at = view.pointer === null ? null : pointAt(space, view.pointer.x, view.pointer.y);
  if (at !== null && anchor !== null) return { bars: Math.round(at.logical - anchor), price: at.price - drawing.p1.price };
  if (drawing.symbol !== target.symbol || anchor === null) {
    return {
      bars: view.visibleCentre !== null && anchor !== null ? Math.round(view.visibleCentre - anchor) : 0,
      price: view.middlePrice !== null ? view.middlePrice - drawing.p1.price : 0,
    };
  }
  return { bars: 5, price: 0 };
}

function shifted(space: ChartSpace, p: AnchorPoint, bars: number, price: number): AnchorPoint {
  const moved = roundTo(p.price + price, space.digits);
  if (space.bars.length === 0) return { time: p.time + Math.round(bars * space.stepSec), price: moved };
  const logical = logicalOf(space, p.time);
  const time = logical === null ? p.time : (logicalToTime(space.bars, space.stepSec, logical + bars) ?? p.time);
  return { time, price: moved };
}

/** The pasted copy: moved, with a new id, on the active symbol and timeframe, unlocked and unshared. */
export function placePastedDrawing(space: ChartSpace, drawing: Drawing, view: PasteView, target: PasteTarget, id: string = newDrawingId()): Drawing {
  const { bars, price } = pasteShift(space, drawing, view, target);
  const { shared: _shared, sharedOffsetSec: _offset, ...rest } = drawing;
  const move = (p: AnchorPoint) => shifted(space, p, bars, price);
  const copy: Drawing = {
    ...rest,
    id,
    symbol: target.symbol,
    createdTimeframe: target.timeframe,
    timeframes: drawing.timeframes.includes(target.timeframe) ? [...drawing.timeframes] : [...drawing.timeframes, target.timeframe],
    locked: false,
    p1: move(drawing.p1),
    style: { ...drawing.style, fibLevels: drawing.style.fibLevels.map((l) => ({ ...l })) },
  };
  if (drawing.p2 !== undefined) copy.p2 = move(drawing.p2);
  if (drawing.p3 !== undefined) copy.p3 = move(drawing.p3);
  if (drawing.points !== undefined) {
    copy.points = drawing.points.map(move);
    copy.p1 = copy.points[0] ?? copy.p1;
  }
  return copy;
}
