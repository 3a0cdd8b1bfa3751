// What the gesture machine drives: the terminal store as the gestures read and change it, and
// the options a chart view hands the machine.
import type { Timeframe } from "../../../terminal/protocol";
import type { Drawing, DrawingStyle } from "../../model/drawing";
import type { DrawingPatch } from "../../model/drawingHistory";
import type { TextMeasure } from "../../model/geometry";
import type { DrawingTool } from "../../tools/registry";
import type { ChartTool } from "../tools";

/** What the gestures read of the terminal store and call on it. */
export interface GestureHost {
  activeTool: ChartTool;
  magnetEnabled: boolean;
  hideAllDrawings: boolean;
  lockAllDrawings: boolean;
  drawings: readonly Drawing[];
  selectedDrawingId: string | null;
  activeSymbol: string;
  timeframe: Timeframe;
  stagedOrder: unknown;
  pastDrawings: readonly unknown[];
  futureDrawings: readonly unknown[];
  setActiveTool(tool: ChartTool): void;
  addDrawing(drawing: Drawing): void;
  selectDrawing(id: string | null): void;
  updateDrawing(id: string, patch: DrawingPatch, record?: boolean): void;
  removeDrawing(id: string): void;
  openDrawingSettings(id: string | null): void;
  clearStagedOrder(): void;
  undo(): void;
  redo(): void;
}

export interface GestureOptions {
  newDrawingStyle(tool: DrawingTool): DrawingStyle;
  measureText?: TextMeasure;
  now?: () => number;
  random?: () => number;
}
