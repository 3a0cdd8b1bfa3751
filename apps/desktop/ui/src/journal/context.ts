// What a journal view gives the detail pane: where notes are saved and pictures kept.

import { errorText } from "../terminal/errors";
import type { EntryNotes, JournalEntry, JournalTrade } from "./entries";
import type { JournalShot, ShotKind } from "./shotStore";

export interface JournalContext {
  save(trade: JournalTrade, notes: EntryNotes): Promise<JournalEntry>;
  upload(trade: JournalTrade, kind: ShotKind, image: Blob): Promise<JournalShot>;
  image(id: string): Promise<Blob>;
  deleteImage(id: string): Promise<void>;
  backtest: boolean;
}

export const SERVER_UPDATE_TEXT = "The trade journal is not available on the Varnello server yet. It starts working after the next server update.";

/** A journal failure as the trader reads it: a service without the journal says so plainly. */
export function journalErrorText(e: unknown): string {
  const text = errorText(e);
  return text.includes("(404)") ? SERVER_UPDATE_TEXT : text;
}

export const SHOT_KIND_LABELS: Readonly<Record<ShotKind, string>> = { entry: "Entry", exit: "Exit", manual: "Added" };
const KIND_ORDER: Readonly<Record<ShotKind, number>> = { entry: 0, exit: 1, manual: 2 };

/** Entry, exit, then added pictures, each kind by creation time. */
export function displayOrder(shots: readonly JournalShot[]): JournalShot[] {
  return [...shots].sort((a, b) => KIND_ORDER[a.kind] - KIND_ORDER[b.kind] || (a.createdAt < b.createdAt ? -1 : a.createdAt > b.createdAt ? 1 : 0));
}
