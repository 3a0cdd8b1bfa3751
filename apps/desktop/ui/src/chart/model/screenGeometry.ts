// Where the shown drawings lie on screen, each by its tool's own geometry.
import { anchorGeometry } from "../tools/shared/geometry";
import { drawingToolDef } from "../tools/registry";
import { isDrawingShownOn, type Drawing } from "./drawing";
import type { DrawingGeometry, PriceCoordinates, TextMeasure, TimeCoordinates, TimedBar } from "./geometry";

/** Screen geometry of the drawings shown on the symbol and timeframe, in drawing order. */
export function screenGeometryList(
  chart: TimeCoordinates,
  series: PriceCoordinates,
  drawings: readonly Drawing[],
  symbol: string,
  timeframe: string,
  bars: readonly TimedBar[],
  step: number,
  measureText?: TextMeasure,
): DrawingGeometry[] {
  const at = { chart, series, bars, step, measureText };
  const out: DrawingGeometry[] = [];
  for (const d of drawings) {
    if (!isDrawingShownOn(d, symbol, timeframe)) continue;
    // A tool this program does not make is placed by its anchors.
    const g = (drawingToolDef(d.tool)?.geometry ?? anchorGeometry)(d, at);
    if (g !== null) out.push(g);
  }
  return out;
}
