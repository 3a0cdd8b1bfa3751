// The journal's screenshot store in a page of its own, driven from the browser tests through
// `window.journalTest`: every answer is plain data, every failure its message.
import { deleteSessionShots, deleteShot, listShots, onJournalChanged, readShot, saveShot, type ShotKind, type ShotOwner, type ShotScope } from "../../../src/journal";

type Outcome<T> = { ok: T } | { error: string };

async function outcome<T>(run: () => Promise<T>): Promise<Outcome<T>> {
  try {
    return { ok: await run() };
  } catch (e) {
    return { error: e instanceof Error ? e.message : String(e) };
  }
}

let changes = 0;
const picture = (bytes: number[], type: string) => new Blob([new Uint8Array(bytes)], { type });

const api = {
  save: (owner: ShotOwner, positionId: number, kind: ShotKind, bytes: number[], type: string, createdAt?: string) =>
    outcome(() => saveShot(owner, positionId, kind, picture(bytes, type), createdAt)),
  /** `count` saves of one trade started together, as two clicks in quick succession would. */
  race: async (owner: ShotOwner, positionId: number, kind: ShotKind, bytes: number[], count: number) =>
    Promise.all(Array.from({ length: count }, () => outcome(() => saveShot(owner, positionId, kind, picture(bytes, "image/png"))))),
  list: (scope: ShotScope, owner?: string) => listShots(scope, owner),
  read: (id: string) =>
    outcome(async () => {
      const blob = await readShot(id);
      return { type: blob.type, bytes: [...new Uint8Array(await blob.arrayBuffer())] };
    }),
  remove: (id: string) => outcome(() => deleteShot(id)),
  removeSession: (session: string) => outcome(() => deleteSessionShots(session)),
  changes: () => changes,
  async clear() {
    for (const scope of ["live", "backtest"] as const) for (const s of await listShots(scope)) await deleteShot(s.id);
    return true;
  },
};

onJournalChanged(() => changes++);
(window as unknown as { journalTest: typeof api }).journalTest = api;
document.getElementById("state")?.replaceChildren("ready");
