// How a tool makes its drawing from the pointer: the steps of one creation, from the first
// press to the record. Each drawing tool names its creation; the creating state runs it.
// A creation works for whatever tool id it is started with and hands the same id back, so
// these steps need not know the registry's list of tools.
import type { AnchorPoint } from "../../model/drawing";
import type { ChartPoint, ChartSpace } from "../chartPoint";
import type { GestureKey, GesturePointer } from "./types";

export interface Draft<T extends string = string> {
  tool: T;
  p1: AnchorPoint;
  p2?: AnchorPoint;
  p3?: AnchorPoint;
  points?: AnchorPoint[];
  startX: number;
  startY: number;
  awaitingSecondClick: boolean;
  awaitingWidth: boolean;
  /** The freehand trail in screen positions, one per point. */
  trail?: { x: number; y: number }[];
  /** The last click of a path, for its double click. */
  lastClick?: { time: number; x: number; y: number };
}

/** The anchors a finished draft hands over. */
export type DraftParts<T extends string = string> = Pick<Draft<T>, "tool" | "p1" | "p2" | "p3" | "points">;

/** What a creation step may do beyond changing its draft. */
export interface CreationContext<T extends string = string> {
  space: () => ChartSpace;
  /** Makes the drawing; the creation is over. */
  create: (parts: DraftParts<T>) => void;
}

/** A step's result: the draft after it, or null once the creation is over (made or dropped). */
export type Step<T extends string = string> = Draft<T> | null;

export interface Creation {
  /** The magnet pulls this tool's anchors. */
  magnet: boolean;
  /** The first press. */
  start: <T extends string>(tool: T, p: ChartPoint, e: GesturePointer, c: CreationContext<T>) => Step<T>;
  /** A later press while the draft is under way; a new start unless the tool says otherwise. */
  press?: <T extends string>(draft: Draft<T>, p: ChartPoint, e: GesturePointer, c: CreationContext<T>) => Step<T>;
  /** A move with a point under the pointer. */
  move?: <T extends string>(draft: Draft<T>, p: ChartPoint, e: GesturePointer, c: CreationContext<T>) => Draft<T>;
  /** The release; `p` is null off the chart. */
  release?: <T extends string>(draft: Draft<T>, p: ChartPoint | null, e: GesturePointer, c: CreationContext<T>) => Step<T>;
  /** Enter, Escape, a right-click or another tool: makes what is drawn, true when it did. */
  finish?: <T extends string>(draft: Draft<T>, c: CreationContext<T>) => boolean;
  /** A key while drafting; undefined when the tool does not take it. */
  key?: <T extends string>(draft: Draft<T>, k: GestureKey, c: CreationContext<T>) => Step<T> | undefined;
  /** A pointer cancelled by the system drops the draft. */
  dropsOnCancel?: boolean;
  /** The draft as painted runs on to the point under the pointer. */
  trailsPointer?: boolean;
}

export const CLICK_PX = 6;
export const DOUBLE_CLICK_MS = 400;

export const anchor = (p: ChartPoint | AnchorPoint): AnchorPoint => ({ time: p.time, price: p.price });

/** Moved far enough from the press to be a drag rather than a click. */
export function isFar(draft: Draft, e: GesturePointer): boolean {
  return Math.hypot(e.x - draft.startX, e.y - draft.startY) >= CLICK_PX;
}

export function freshDraft<T extends string>(tool: T, p: ChartPoint, e: GesturePointer, extra: Partial<Draft<T>> = {}): Draft<T> {
  return { tool, p1: anchor(p), startX: e.x, startY: e.y, awaitingSecondClick: false, awaitingWidth: false, ...extra };
}

/** One click makes the drawing. */
export const oneClick: Creation = {
  magnet: true,
  start(tool, p, _e, c) {
    c.create({ tool, p1: anchor(p) });
    return null;
  },
};

/**
 * Two points, by a drag or by two clicks. With `width`, a third click then sets the second
 * line's offset: `width` answers p3 for the pointer.
 */
export function twoPoint(width?: (space: ChartSpace, p1: AnchorPoint, p2: AnchorPoint, pointer: ChartPoint) => AnchorPoint): Creation {
  const second = <T extends string>(draft: Draft<T>, p: ChartPoint, c: CreationContext<T>): Step<T> => {
    if (width !== undefined) return { ...draft, p2: anchor(p), p3: draft.p1, awaitingSecondClick: false, awaitingWidth: true };
    c.create({ tool: draft.tool, p1: draft.p1, p2: anchor(p) });
    return null;
  };
  const start = <T extends string>(tool: T, p: ChartPoint, e: GesturePointer): Draft<T> => freshDraft(tool, p, e, { p2: anchor(p) });
  return {
    magnet: true,
    start,
    press(draft, p, e, c) {
      if (width !== undefined && draft.awaitingWidth && draft.p2 !== undefined) {
        c.create({ tool: draft.tool, p1: draft.p1, p2: draft.p2, p3: width(c.space(), draft.p1, draft.p2, p) });
        return null;
      }
      if (draft.awaitingSecondClick) return second(draft, p, c);
      return start(draft.tool, p, e);
    },
    move(draft, p, _e, c) {
      if (width !== undefined && draft.awaitingWidth && draft.p2 !== undefined) return { ...draft, p3: width(c.space(), draft.p1, draft.p2, p) };
      return { ...draft, p2: anchor(p) };
    },
    release(draft, p, e, c) {
      if (draft.awaitingSecondClick || draft.awaitingWidth) return draft;
      if (isFar(draft, e) && p !== null) return second(draft, p, c);
      return { ...draft, awaitingSecondClick: true };
    },
  };
}
