// Paging back for drawings: a line that starts before the first loaded bar and reaches into
// the chart (or extends) needs the bars under its start, so the chart asks for older ones.
import { MAX_LOADED_BARS } from "../../terminal/slices/chart";
import { isDrawingShownOn, type Drawing } from "../model/drawing";
import { drawingToolDef } from "../tools/registry";

/** The earliest anchor time a shown line needs before the first bar, or null. */
export function earliestNeededTime(drawings: readonly Drawing[], symbol: string, timeframe: string, firstBarTime: number): number | null {
  let needed: number | null = null;
  for (const d of drawings) {
    const pages = drawingToolDef(d.tool)?.pagesBack;
    if (pages === undefined || d.p2 === undefined || !isDrawingShownOn(d, symbol, timeframe)) continue;
    const earlier = Math.min(d.p1.time, d.p2.time);
    const later = Math.max(d.p1.time, d.p2.time);
    if (earlier >= firstBarTime) continue;
    const extends_ = pages.extends || d.style.extendLeft || d.style.extendRight;
    if (later < firstBarTime && !extends_) continue;
    if (needed === null || earlier < needed) needed = earlier;
  }
  return needed;
}

/** Whether the bars under that time can still be loaded within the chart's bar limit. */
export function shouldPageForDrawings(needed: number | null, firstBarTime: number, stepSec: number, barCount: number): boolean {
  return needed !== null && (firstBarTime - needed) / stepSec <= MAX_LOADED_BARS - barCount;
}
