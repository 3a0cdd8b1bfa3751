// The plan on the chart: the candidate's zone as a rectangle and the trade as a position
// drawing, which fills the order ticket's draft. Nothing is sent to the broker.

import { drawingTemplates, newDrawing, type Drawing } from "../chart";
import type { TerminalStore } from "../terminal/storeState";
import { TIMEFRAME_SECONDS, type Timeframe } from "../terminal/protocol";
import type { AnalysisResult } from "./pipeline";
import { setupName } from "./setupChoices";
import type { TradePlan } from "./verdict";

const RIGHT_EDGE_BARS = 30;
const LONG_COLOR = "#16a34a";
const SHORT_COLOR = "#dc2626";

/** The drawings of a plan, the zone first when it has height. */
export function planDrawings(result: AnalysisResult, plan: TradePlan, chartTimeframe: Timeframe): Drawing[] {
  const where = { symbol: result.symbol, timeframe: chartTimeframe };
  const signal = plan.candidate.signal;
  const last = result.scan.context.lastTime;
  const right = last + RIGHT_EDGE_BARS * TIMEFRAME_SECONDS[result.timeframes.entry];
  const out: Drawing[] = [];
  if (signal.zone.top > signal.zone.bottom) {
    const color = signal.direction === "long" ? LONG_COLOR : SHORT_COLOR;
    const style = { ...drawingTemplates.newDrawingStyle("RECTANGLE"), color, fillColor: color, label: `AI · ${setupName(signal.setup)} zone` };
    out.push({ ...newDrawing("RECTANGLE", { time: plan.candidate.zoneFromTime, price: signal.zone.top }, where, style), p2: { time: right, price: signal.zone.bottom } });
  }
  const tool = signal.direction === "long" ? "LONG_POSITION" : "SHORT_POSITION";
  out.push({
    ...newDrawing(tool, { time: last, price: signal.entry }, where, drawingTemplates.newDrawingStyle(tool)),
    p2: { time: right, price: plan.target },
    p3: { time: right, price: signal.stop },
  });
  return out;
}

// Results already drawn: the panel may be folded or closed and opened again, and a plan is
// drawn once only.
const drawn = new WeakSet<AnalysisResult>();

export function planDrawn(result: AnalysisResult): boolean {
  return drawn.has(result);
}

export function drawPlanOnChart(store: TerminalStore, result: AnalysisResult, plan: TradePlan): void {
  if (drawn.has(result)) return;
  drawn.add(result);
  for (const d of planDrawings(result, plan, store.getState().timeframe)) store.getState().addDrawing(d);
}
