// Journal saves, one trade at a time: one save in flight per trade, the newest draft waiting
// behind it (an older waiting draft is dropped), and only the answer to the newest draft
// handed on, so a slow first answer can never overwrite a later note.

import type { EntryNotes, JournalEntry } from "./entries";

export type SaveOutcome = { ok: true; entry: JournalEntry; notes: EntryNotes } | { ok: false; error: unknown };

export interface SaveRequest {
  notes: EntryNotes;
  run: (notes: EntryNotes) => Promise<JournalEntry>;
  done: (outcome: SaveOutcome) => void;
}

class TradeQueue {
  private waiting: SaveRequest | null = null;

  constructor(private readonly onIdle: () => void) {}

  submit(request: SaveRequest, busy: boolean): void {
    if (busy) this.waiting = request;
    else this.start(request);
  }

  private start(request: SaveRequest): void {
    request.run(request.notes).then(
      (entry) => {
        if (this.waiting === null) request.done({ ok: true, entry, notes: request.notes });
      },
      (error: unknown) => {
        if (this.waiting === null) request.done({ ok: false, error });
      },
    ).finally(() => {
      const next = this.waiting;
      this.waiting = null;
      if (next !== null) this.start(next);
      else this.onIdle();
    });
  }
}

const queues = new Map<string, TradeQueue>();

/** Queues a save of the trade's notes. */
export function queueEntrySave(tradeKey: string, request: SaveRequest): void {
  const kept = queues.get(tradeKey);
  if (kept !== undefined) {
    kept.submit(request, true);
    return;
  }
  const queue = new TradeQueue(() => queues.delete(tradeKey));
  queues.set(tradeKey, queue);
  queue.submit(request, false);
}

/** Whether a save of the trade is in flight. */
export function entrySaveBusy(tradeKey: string): boolean {
  return queues.has(tradeKey);
}
