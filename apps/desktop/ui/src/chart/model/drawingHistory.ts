// The operations on the drawing list with their undo history. Each is a pure function of
// the list state; the terminal store applies the result and schedules the write.
//
// The history holds whole earlier lists. When the list is replaced from outside (the cloud,
// another window), the history is rebased by id: what arrived from outside is put into
// every earlier list too, so an undo only ever takes back this window's own changes and
// never deletes a drawing that arrived since (which the sync would then delete everywhere).

import type { Timeframe } from "../../terminal/protocol";
import {
  SHARED_DRAWING_LIMIT,
  setDrawingShared,
  sharedDrawingCount,
  type AnchorPoint,
  type Drawing,
  type DrawingStyle,
} from "./drawing";

export const HISTORY_LIMIT = 50;

export interface DrawingsState {
  drawings: Drawing[];
  pastDrawings: Drawing[][];
  futureDrawings: Drawing[][];
  selectedDrawingId: string | null;
}

export interface DrawingPatch {
  p1?: AnchorPoint;
  p2?: AnchorPoint;
  p3?: AnchorPoint;
  points?: AnchorPoint[];
  locked?: boolean;
  timeframes?: Timeframe[];
  style?: Partial<DrawingStyle>;
  shared?: boolean;
}

/** The list changed as one undo step: the list before joins the history, redo is emptied. */
function recorded(state: DrawingsState, drawings: Drawing[]): DrawingsState {
  return {
    ...state,
    drawings,
    pastDrawings: [...state.pastDrawings.slice(-(HISTORY_LIMIT - 1)), state.drawings],
    futureDrawings: [],
  };
}

export function addDrawing(state: DrawingsState, drawing: Drawing): DrawingsState {
  return { ...recorded(state, [...state.drawings, drawing]), selectedDrawingId: drawing.id };
}

function patched(d: Drawing, patch: DrawingPatch, offsetSec: number | null): Drawing {
  let next: Drawing = { ...d };
  if (patch.p1 !== undefined) next.p1 = patch.p1;
  if (patch.p2 !== undefined) next.p2 = patch.p2;
  if (patch.p3 !== undefined) next.p3 = patch.p3;
  const first = patch.points?.[0];
  if (patch.points !== undefined && first !== undefined) {
    next.points = patch.points;
    next.p1 = first;
  }
  if (patch.locked !== undefined) next.locked = patch.locked;
  if (patch.timeframes !== undefined) next.timeframes = patch.timeframes;
  if (patch.style !== undefined) next.style = { ...d.style, ...patch.style };
  if (patch.shared !== undefined) next = setDrawingShared(next, patch.shared, offsetSec);
  return next;
}

/**
 * Applies a patch to one drawing. A drag or an open dialog sends its intermediate changes
 * with `record` false and confirms with `commitDrawingEdit`. `offsetSec` is the broker
 * offset to note when the patch shares the drawing (null when no account state is known).
 */
export function updateDrawing(state: DrawingsState, id: string, patch: DrawingPatch, record = true, offsetSec: number | null = null): DrawingsState {
  const index = state.drawings.findIndex((d) => d.id === id);
  const current = state.drawings[index];
  if (current === undefined) return state;
  // Sharing one more drawing stops at the limit, as sharing a symbol's drawings does.
  const overLimit = patch.shared === true && current.shared !== true && sharedDrawingCount(state.drawings) >= SHARED_DRAWING_LIMIT;
  const { shared: _refused, ...rest } = patch;
  if (overLimit && Object.keys(rest).length === 0) return state;
  const drawings = state.drawings.slice();
  drawings[index] = patched(current, overLimit ? rest : patch, offsetSec);
  return record ? recorded(state, drawings) : { ...state, drawings };
}

/** Puts a record back in place of the one with its id, without a history step. */
export function restoreDrawing(state: DrawingsState, drawing: Drawing): DrawingsState {
  const index = state.drawings.findIndex((d) => d.id === drawing.id);
  if (index < 0) return state;
  const drawings = state.drawings.slice();
  drawings[index] = drawing;
  return { ...state, drawings };
}

/** One undo step for a run of unrecorded updates, back to the record as it was before them. */
export function commitDrawingEdit(state: DrawingsState, before: Drawing): DrawingsState {
  const index = state.drawings.findIndex((d) => d.id === before.id);
  const current = state.drawings[index];
  if (current === undefined || JSON.stringify(current) === JSON.stringify(before)) return state;
  const earlier = state.drawings.slice();
  earlier[index] = before;
  return {
    ...state,
    pastDrawings: [...state.pastDrawings.slice(-(HISTORY_LIMIT - 1)), earlier],
    futureDrawings: [],
  };
}

export function removeDrawing(state: DrawingsState, id: string): DrawingsState {
  if (!state.drawings.some((d) => d.id === id)) return state;
  const next = recorded(
    state,
    state.drawings.filter((d) => d.id !== id),
  );
  return state.selectedDrawingId === id ? { ...next, selectedDrawingId: null } : next;
}

export function clearDrawingsForSymbol(state: DrawingsState, symbol: string): DrawingsState {
  const kept = state.drawings.filter((d) => d.symbol !== symbol);
  if (kept.length === state.drawings.length) return state;
  return { ...recorded(state, kept), selectedDrawingId: null };
}

export interface SharingResult {
  state: DrawingsState;
  changed: number;
  skipped: number;
}

/** Shares or unshares every drawing of a symbol; sharing stops at the shared-drawing limit. */
export function setSymbolDrawingsShared(state: DrawingsState, symbol: string, wanted: boolean, offsetSec: number | null): SharingResult {
  let count = sharedDrawingCount(state.drawings);
  let changed = 0;
  let skipped = 0;
  const drawings = state.drawings.map((d) => {
    if (d.symbol !== symbol || (d.shared === true) === wanted) return d;
    if (wanted && count >= SHARED_DRAWING_LIMIT) {
      skipped++;
      return d;
    }
    count += wanted ? 1 : -1;
    changed++;
    return setDrawingShared(d, wanted, offsetSec);
  });
  return { state: changed === 0 ? state : recorded(state, drawings), changed, skipped };
}

export function undo(state: DrawingsState): DrawingsState {
  const previous = state.pastDrawings[state.pastDrawings.length - 1];
  if (previous === undefined) return state;
  return {
    drawings: previous,
    pastDrawings: state.pastDrawings.slice(0, -1),
    futureDrawings: [state.drawings, ...state.futureDrawings].slice(0, HISTORY_LIMIT),
    selectedDrawingId: null,
  };
}

export function redo(state: DrawingsState): DrawingsState {
  const [next, ...rest] = state.futureDrawings;
  if (next === undefined) return state;
  return {
    drawings: next,
    pastDrawings: [...state.pastDrawings.slice(-(HISTORY_LIMIT - 1)), state.drawings],
    futureDrawings: rest,
    selectedDrawingId: null,
  };
}

function sameList(a: readonly Drawing[], b: readonly Drawing[]): boolean {
  return a.length === b.length && a.every((d, i) => d === b[i]);
}

/**
 * The list replaced from outside (the cloud sync, another window, a merge at write time).
 * The selection stays while its drawing exists; the history is rebased onto the new list.
 */
export function replaceDrawings(state: DrawingsState, next: Drawing[]): DrawingsState {
  const old = new Map(state.drawings.map((d) => [d.id, d]));
  const nextIds = new Set(next.map((d) => d.id));
  const removed = new Set([...old.keys()].filter((id) => !nextIds.has(id)));
  const changed = new Map<string, Drawing>();
  const added: Drawing[] = [];
  // An equal copy of a record takes its place in the history too, so steps stay comparable.
  const copies = new Map<Drawing, Drawing>();
  for (const d of next) {
    const was = old.get(d.id);
    if (was === undefined) {
      added.push(d);
      changed.set(d.id, d);
    } else if (was !== d) {
      if (JSON.stringify(was) === JSON.stringify(d)) copies.set(was, d);
      else changed.set(d.id, d);
    }
  }

  const rebase = (list: Drawing[]): Drawing[] => {
    if (removed.size === 0 && changed.size === 0 && copies.size === 0) return list;
    const out: Drawing[] = [];
    for (const d of list) if (!removed.has(d.id)) out.push(changed.get(d.id) ?? copies.get(d) ?? d);
    const present = new Set(out.map((d) => d.id));
    for (const d of added) if (!present.has(d.id)) out.push(d);
    return out;
  };
  // A step that the outside change made empty would undo nothing: it is dropped.
  const collapse = (lists: Drawing[][], toward: Drawing[], fromEnd: boolean): Drawing[][] => {
    const ordered = fromEnd ? lists.slice().reverse() : lists;
    const kept: Drawing[][] = [];
    let neighbour = toward;
    for (const list of ordered) {
      if (sameList(list, neighbour)) continue;
      kept.push(list);
      neighbour = list;
    }
    return fromEnd ? kept.reverse() : kept;
  };

  const selected = state.selectedDrawingId;
  return {
    drawings: next,
    pastDrawings: collapse(state.pastDrawings.map(rebase), next, true),
    futureDrawings: collapse(state.futureDrawings.map(rebase), next, false),
    selectedDrawingId: selected !== null && nextIds.has(selected) ? selected : null,
  };
}
