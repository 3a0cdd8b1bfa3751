// What the gesture machine reads and answers: the store it drives, the pointer and key
// events as it sees them, and the measure it keeps.
import type { Timeframe } from "../../../terminal/protocol";
import type { AnchorPoint, Drawing, DrawingStyle } from "../../model/drawing";
import type { DrawingTool } from "../../tools/registry";
import type { DrawingPatch } from "../../model/drawingHistory";
import type { TextMeasure } from "../../model/geometry";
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

/** A pointer event as the gestures see it: container coordinates, in the first pane or not. */
export interface GesturePointer {
  x: number;
  y: number;
  button: number;
  shiftKey: boolean;
  /** Milliseconds, for double clicks. */
  time: number;
  /** Inside the first pane: only there does anything start. */
  inPane: boolean;
}

export interface GestureKey {
  code: string;
  key: string;
  altKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  repeat: boolean;
}

export type KeyOutcome = "none" | "handled" | "openIndicators" | "addAlert";

export interface Measure {
  p1: AnchorPoint;
  p2: AnchorPoint;
  logical1: number;
  logical2: number;
  spanning: boolean;
}
