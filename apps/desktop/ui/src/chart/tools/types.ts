// What a drawing tool is to the chart: one record of these per tool. The generic code (the
// drawings layer, the hit test, normalisation, the gestures, the settings dialog and the
// toolbar) asks the tool's record instead of switching on its kind.
import type { ReactNode } from "react";
import type { AnchorPoint, Drawing, DrawingStyle } from "../model/drawing";
import type { DrawingPatch } from "../model/drawingHistory";
import type { DrawingGeometry, PriceCoordinates, TextMeasure, TimeCoordinates, TimedBar } from "../model/geometry";
import type { DrawingHit, HitPart } from "../model/hitParts";
import type { OverlayFrame, OverlayScene } from "../view/overlay";
import type { Ctx } from "../view/paint";
import type { ChartPoint, ChartSpace } from "../interaction/chartPoint";
import type { Creation } from "../interaction/gestures/creation";

/** What a tool's geometry reads of the chart. */
export interface GeometryInput {
  chart: TimeCoordinates;
  series: PriceCoordinates;
  bars: readonly TimedBar[];
  step: number;
  measureText: TextMeasure | undefined;
}

/** A pointer position and the tolerances of one hit test. */
export interface HitInput {
  x: number;
  y: number;
  paneWidth: number;
  /** Handle radius. */
  r: number;
  /** Line tolerance. */
  tol: number;
  /** The line tolerance widened by the drawing's own line width, where it has one. */
  d: number;
}

/** What painting one drawing reads. */
export interface PaintInput {
  ctx: Ctx;
  frame: OverlayFrame;
  scene: OverlayScene;
  colour: string;
  selected: boolean;
  hovered: boolean;
}

/** The horizontal span a culling test widens with a tool's own extent. */
export interface Span {
  min: number;
  max: number;
  take: (x: number) => void;
}

/** A drag of one part of a drawing: where it began and where its anchors are now. */
export interface DrawingDrag {
  drawingId: string;
  tool: string;
  part: HitPart;
  vertexIndex?: number;
  originLogical: number;
  originPrice: number;
  originP1: AnchorPoint;
  originP2?: AnchorPoint;
  originP3?: AnchorPoint;
  originPoints?: AnchorPoint[];
  previewP1: AnchorPoint;
  previewP2?: AnchorPoint;
  previewP3?: AnchorPoint;
  previewPoints?: AnchorPoint[];
  moved: boolean;
}

/** A part of a drawing dragged to `pt` (the pointer's point `p`, magnet applied): the drag after. */
export type Reshape = (drag: DrawingDrag, next: DrawingDrag, pt: AnchorPoint, p: ChartPoint, space: ChartSpace) => void;

export interface EditProps {
  d: Drawing;
  set: (style: Partial<DrawingStyle>) => void;
}

/** The coordinate fields of the settings dialog, made with the window's time context. */
export interface CoordinateFields {
  price: (label: string, p: AnchorPoint, write: (p: AnchorPoint) => void) => ReactNode;
  time: (label: string, p: AnchorPoint, write: (p: AnchorPoint) => void) => ReactNode;
  /** A row with both; nothing for an absent anchor. */
  both: (label: string, p: AnchorPoint | undefined, write: (p: AnchorPoint) => void) => ReactNode;
  row: (label: string, children: ReactNode) => ReactNode;
}

export interface ToolSettings {
  style: (props: EditProps) => ReactNode;
  coordinates: (d: Drawing, fields: CoordinateFields, patch: (p: DrawingPatch) => void) => ReactNode;
  /** The drawing carries a text: the dialog has a Text tab. */
  text?: {
    /** The label can sit above, on or below the line. */
    vertical: boolean;
    /** The dialog opens on the Text tab with the text focused. */
    opensOnText?: boolean;
  };
}

/** The floating bar of a selected drawing. */
export interface ToolBar {
  /** The style colour the swatches set; false for none. */
  colour: "color" | "textColor" | false;
  /** Width and dash choices. */
  line: boolean;
  /** The placeholder of the short text field; absent for no field. */
  textPlaceholder?: string;
  /** Buttons that name a level (PDH, PDL, …). */
  levelLabels?: boolean;
  /** The "Sync Ticket" button of a position drawing. */
  trade?: boolean;
}

export interface PointerToolDef<Id extends string = string> {
  kind: "pointer";
  id: Id;
  label: string;
  /** Letter of the Alt shortcut (its physical key). */
  letter: string;
  icon: ReactNode;
}

export interface DrawingToolDef<Id extends string = string> {
  kind: "drawing";
  id: Id;
  label: string;
  letter: string;
  /** The name in dialog titles. */
  name: string;
  icon: ReactNode;
  /** What the tool's built-in style changes of the shared base style (`color` included). */
  style?: Partial<DrawingStyle>;
  /** A freehand tool: its shape is a list of at most this many points. */
  maxPoints?: number;
  geometry: (d: Drawing, at: GeometryInput) => DrawingGeometry | null;
  hit: (g: DrawingGeometry, at: HitInput) => DrawingHit | null;
  paint: (d: Drawing, g: DrawingGeometry, at: PaintInput) => void;
  /** The handles of a selected drawing; the two anchors' by default. */
  handles?: (ctx: Ctx, g: DrawingGeometry, scene: OverlayScene) => void;
  /** Spans the whole plot whatever its anchors: never culled. */
  spansWidth?: boolean;
  /** Widens the culling span beyond the screen points of the geometry. */
  widen?: (g: DrawingGeometry, span: Span) => void;
  /** Its anchors alone place it on screen (to within 24 pixels): culled by time. */
  cullsByTime?: boolean;
  /** Changes with the last price: painted with the live part. */
  readsLastPrice?: boolean;
  /** A line whose start before the first bar asks for older bars; `extends` when it always runs on. */
  pagesBack?: { extends: boolean };
  /** Parts beyond p1, p2 and p3 that a drag reshapes. */
  reshape?: Partial<Record<HitPart, Reshape>>;
  /** The mark before the first click, at the pointer. */
  preview?: (ctx: Ctx, at: { x: number; y: number }, scene: OverlayScene) => void;
  creation: Creation;
  settings: ToolSettings;
  bar: ToolBar;
}

export type ToolDef = PointerToolDef | DrawingToolDef;

/** A drawing tool's record with its id kept as a literal type. */
export function drawingTool<const Id extends string>(def: DrawingToolDef<Id>): DrawingToolDef<Id> {
  return def;
}

export function pointerTool<const Id extends string>(def: PointerToolDef<Id>): PointerToolDef<Id> {
  return def;
}
