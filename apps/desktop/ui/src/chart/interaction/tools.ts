// The drawing tools in toolbar order: what each button says, its shortcut key and the name
// its settings dialog carries.
import type { DrawingTool } from "../model/drawing";

export type ChartTool = "CROSSHAIR" | "MEASURE" | DrawingTool;

export interface ToolInfo {
  id: ChartTool;
  label: string;
  /** Physical key code of the Alt shortcut, so it works on any keyboard layout. */
  code: string;
  /** The name in dialog titles; null for tools that make no drawing. */
  name: string | null;
}

const tool = (id: ChartTool, label: string, letter: string, name: string | null): ToolInfo => ({ id, label, code: `Key${letter}`, name });

export const TOOL_CATALOGUE: readonly ToolInfo[] = [
  tool("CROSSHAIR", "Crosshair & Select (Esc)", "C", null),
  tool("HLINE", "Horizontal Line (PDH/PDL)", "H", "Horizontal line"),
  tool("HRAY", "Horizontal Ray", "J", "Horizontal ray"),
  tool("VLINE", "Vertical Line (session open, news)", "V", "Vertical line"),
  tool("TRENDLINE", "Trendline (BOS/CHoCH)", "T", "Trend line"),
  tool("RAY", "Ray: runs on past the second point", "Y", "Ray"),
  tool("EXTENDED_LINE", "Extended Line", "E", "Extended line"),
  tool("PARALLEL_CHANNEL", "Parallel Channel: two points, then click to set the width", "K", "Parallel channel"),
  tool("REGRESSION", "Regression Trend: start and end of the range", "G", "Regression trend"),
  tool("PATH", "Path: click each point; double-click, Enter or right-click to finish", "P", "Path"),
  tool("RECTANGLE", "Rectangle (Supply/Demand/FVG)", "R", "Rectangle"),
  tool("CIRCLE", "Circle: centre, then radius", "O", "Circle"),
  tool("LONG_POSITION", "Long Position (Execution-Linked)", "L", "Long position"),
  tool("SHORT_POSITION", "Short Position (Execution-Linked)", "S", "Short position"),
  tool("FIBONACCI", "Fibonacci Retracement", "F", "Fib retracement"),
  tool("PEN", "Pen: drag to draw freehand", "B", "Pen"),
  tool("MEASURE", "Measure / Ruler (or Shift + Drag)", "M", null),
  tool("TEXT", "Text Callout", "N", "Text"),
];

export function toolInfo(id: string): ToolInfo | undefined {
  return TOOL_CATALOGUE.find((t) => t.id === id);
}

/** The tool whose Alt shortcut is this physical key. */
export function toolForCode(code: string): ToolInfo | undefined {
  return TOOL_CATALOGUE.find((t) => t.code === code);
}

/** The dialog name of a drawing's tool; the id itself for a tool this program does not make. */
export function toolName(id: string): string {
  return toolInfo(id)?.name ?? id;
}

export function isApplePlatform(nav: { platform?: string; userAgent?: string } | null = typeof navigator === "undefined" ? null : navigator): boolean {
  if (nav === null) return false;
  return /Mac|iPhone|iPad/.test(nav.platform ?? "") || /Mac|iPhone|iPad/.test(nav.userAgent ?? "");
}

/** "Alt+T", or "⌥T" on Apple platforms. */
export function shortcutText(info: ToolInfo, apple = isApplePlatform()): string {
  const letter = info.code.slice(3);
  return apple ? `⌥${letter}` : `Alt+${letter}`;
}

/** The toolbar title of a tool: its label, " · " and its shortcut. */
export function toolTitle(info: ToolInfo, apple = isApplePlatform()): string {
  return `${info.label} · ${shortcutText(info, apple)}`;
}

export const ONE_CLICK_TOOLS: readonly ChartTool[] = ["HLINE", "HRAY", "VLINE", "TEXT"];
export const TWO_POINT_TOOLS: readonly ChartTool[] = ["TRENDLINE", "EXTENDED_LINE", "RAY", "RECTANGLE", "CIRCLE", "FIBONACCI", "REGRESSION"];
