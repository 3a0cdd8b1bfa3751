// The chart's tools in toolbar order. A new drawing tool is its module and one line here.
// Only the generic code that dispatches on a tool imports this; a tool's module and the
// helpers it uses never do, since this imports every tool.
import type { DrawingStyle } from "../model/drawing";
import { circle } from "./circle";
import { crosshair } from "./crosshair";
import { extendedLine } from "./extendedLine";
import { fibonacci } from "./fibonacci";
import { hline } from "./hline";
import { hray } from "./hray";
import { longPosition } from "./longPosition";
import { measure } from "./measure";
import { parallelChannel } from "./parallelChannel";
import { path } from "./path";
import { pen } from "./pen";
import { ray } from "./ray";
import { rectangle } from "./rectangle";
import { regression } from "./regression";
import { shortPosition } from "./shortPosition";
import { BASE_COLOR, baseStyle } from "./style";
import { text } from "./text";
import { trendline } from "./trendline";
import { vline } from "./vline";
import type { DrawingToolDef, ToolDef } from "./types";

export const TOOLS = [
  crosshair,
  hline,
  hray,
  vline,
  trendline,
  ray,
  extendedLine,
  parallelChannel,
  regression,
  path,
  rectangle,
  circle,
  longPosition,
  shortPosition,
  fibonacci,
  pen,
  measure,
  text,
] as const satisfies readonly ToolDef[];

type AnyTool = (typeof TOOLS)[number];

/** Every tool of the toolbar, the crosshair and the measure included. */
export type ChartTool = AnyTool["id"];
/** The tools that make a drawing. */
export type DrawingTool = Extract<AnyTool, { kind: "drawing" }>["id"];

const drawingDefs = TOOLS.filter((t): t is Extract<AnyTool, { kind: "drawing" }> => t.kind === "drawing");
const byId = new Map<string, DrawingToolDef>(drawingDefs.map((t) => [t.id, t]));

export const DRAWING_TOOLS: readonly DrawingTool[] = drawingDefs.map((t) => t.id);

/** The record of a drawing's tool; undefined for a tool this program does not make. */
export function drawingToolDef(tool: string): DrawingToolDef | undefined {
  return byId.get(tool);
}

export function isDrawingTool(value: unknown): value is DrawingTool {
  return typeof value === "string" && byId.has(value);
}

/** A tool whose shape is a list of points rather than fixed anchors. */
export function isFreehandTool(tool: string): boolean {
  return byId.get(tool)?.maxPoints !== undefined;
}

/** A fresh built-in style of the tool (its own Fibonacci level list each time). */
export function defaultDrawingStyle(tool: string): DrawingStyle {
  const own = byId.get(tool)?.style ?? {};
  return { ...baseStyle(own.color ?? BASE_COLOR), ...own };
}

/** The fill and text colours follow the line colour unless the tool's style sets its own. */
export function coloursFollowLine(tool: string): boolean {
  const own = byId.get(tool)?.style ?? {};
  return !("fillColor" in own) && !("textColor" in own);
}
