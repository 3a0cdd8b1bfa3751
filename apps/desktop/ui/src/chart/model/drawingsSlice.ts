// The drawing list in the terminal store: the list operations with their undo history,
// the write-behind to local storage and the other windows' changes.

import type { FeatureContext, TradeDrawing } from "../../terminal/storeState";
import type { Drawing } from "./drawing";
import * as history from "./drawingHistory";
import type { DrawingPatch, DrawingsState } from "./drawingHistory";
import { DrawingsWriter, followDrawingStorage, loadDrawings } from "./drawingStorage";

export interface DrawingsData {
  drawings: Drawing[];
  /** Earlier lists to undo to, oldest first, at most 50. */
  pastDrawings: Drawing[][];
  /** Lists to redo, next first, at most 50. */
  futureDrawings: Drawing[][];
  selectedDrawingId: string | null;
  /** The drawing whose settings dialog is open. */
  drawingSettingsId: string | null;
  hideAllDrawings: boolean;
  lockAllDrawings: boolean;
}

export interface DrawingsActions {
  addDrawing(drawing: Drawing): void;
  selectDrawing(id: string | null): void;
  /** With `record` false (a drag, an open dialog) the change is no undo step of its own. */
  updateDrawing(id: string, patch: DrawingPatch, record?: boolean): void;
  restoreDrawing(drawing: Drawing): void;
  commitDrawingEdit(before: Drawing): void;
  openDrawingSettings(id: string | null): void;
  removeDrawing(id: string): void;
  clearDrawingsForSymbol(symbol: string): void;
  setSymbolDrawingsShared(symbol: string, wanted: boolean): { changed: number; skipped: number };
  undo(): void;
  redo(): void;
  /** The whole list from the cloud sync: the history is rebased, not recorded. */
  replaceDrawings(list: Drawing[]): void;
}

export function initialDrawingsData(): DrawingsData {
  return {
    drawings: loadDrawings(),
    pastDrawings: [],
    futureDrawings: [],
    selectedDrawingId: null,
    drawingSettingsId: null,
    hideAllDrawings: false,
    lockAllDrawings: false,
  };
}

/** What the order ticket reads of a position drawing, or null for any other drawing. */
export function tradeDrawingOf(d: Drawing): TradeDrawing | null {
  if ((d.tool !== "LONG_POSITION" && d.tool !== "SHORT_POSITION") || d.p2 === undefined || d.p3 === undefined) return null;
  return { id: d.id, kind: d.tool.toLowerCase(), entryPrice: d.p1.price, targetPrice: d.p2.price, stopPrice: d.p3.price };
}

export function drawingsSlice(ctx: FeatureContext): { actions: DrawingsActions; follow: () => () => void } {
  const current = (): DrawingsState => {
    const s = ctx.get();
    return { drawings: s.drawings, pastDrawings: s.pastDrawings, futureDrawings: s.futureDrawings, selectedDrawingId: s.selectedDrawingId };
  };
  // A list that came from outside is set without a write: it is what storage holds already.
  const adopt = (list: Drawing[]) => ctx.set(history.replaceDrawings(current(), list));
  // Made on first use: the store's state does not exist yet while its slices are built, and
  // the writer must start from the list as loaded, before any change.
  let writer: DrawingsWriter | null = null;
  const theWriter = () => (writer ??= new DrawingsWriter(ctx.get().drawings, adopt));

  const apply = (next: DrawingsState) => {
    const w = theWriter();
    const before = ctx.get().drawings;
    ctx.set(next);
    if (next.drawings !== before) w.schedule(next.drawings);
  };
  const offerDraft = (d: Drawing | undefined) => {
    const trade = d === undefined ? null : tradeDrawingOf(d);
    if (trade !== null) ctx.get().syncOrderDraftFromDrawing(trade);
  };
  const byId = (id: string) => ctx.get().drawings.find((d) => d.id === id);
  const sharingOffset = () => (ctx.get().account === null ? null : ctx.get().brokerOffsetSec);

  const actions: DrawingsActions = {
    addDrawing(drawing) {
      apply(history.addDrawing(current(), drawing));
      offerDraft(drawing);
    },
    selectDrawing(id) {
      ctx.set({ selectedDrawingId: id });
      if (id !== null) offerDraft(byId(id));
    },
    updateDrawing(id, patch, record = true) {
      apply(history.updateDrawing(current(), id, patch, record, sharingOffset()));
      offerDraft(byId(id));
    },
    restoreDrawing(drawing) {
      apply(history.restoreDrawing(current(), drawing));
    },
    commitDrawingEdit(before) {
      apply(history.commitDrawingEdit(current(), before));
    },
    openDrawingSettings(id) {
      ctx.set({ drawingSettingsId: id });
    },
    removeDrawing(id) {
      apply(history.removeDrawing(current(), id));
    },
    clearDrawingsForSymbol(symbol) {
      apply(history.clearDrawingsForSymbol(current(), symbol));
    },
    setSymbolDrawingsShared(symbol, wanted) {
      const { state, changed, skipped } = history.setSymbolDrawingsShared(current(), symbol, wanted, sharingOffset());
      apply(state);
      return { changed, skipped };
    },
    undo() {
      apply(history.undo(current()));
    },
    redo() {
      apply(history.redo(current()));
    },
    replaceDrawings(list) {
      apply(history.replaceDrawings(current(), list));
    },
  };

  const follow = () => {
    const w = theWriter();
    if (typeof window === "undefined") return () => w.flush();
    const detach = followDrawingStorage(w, adopt);
    return () => {
      detach();
      w.flush();
    };
  };
  return { actions, follow };
}
