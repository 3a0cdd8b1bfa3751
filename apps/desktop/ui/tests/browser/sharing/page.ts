// What the windows share, in a page of its own driven from the browser tests through
// `window.pageTest`: the journal's screenshot store (IndexedDB, its change signal) and the
// backtest channel with small stand-ins for the replay and the backtest store. Every answer is
// plain data, every failure its message.
// The storage modules alone: the journal's index also carries its screens, which this page has no use for.
import { loadBacktestJournal, saveBacktestEntry } from "../../../src/journal/backtestJournal";
import { onJournalChanged } from "../../../src/journal/changes";
import { moveCloudShots } from "../../../src/journal/cloudShots";
import { emptyEntry } from "../../../src/journal/entries";
import { CloudLiveBus } from "../../../src/terminal/cloudLive";
import { MockCloud, type MockAccount, type MockJournalImage } from "../../../src/terminal/mock/mockCloud";
import { deleteSessionShots, deleteShot, listShots, readShot, saveShot, type ShotKind, type ShotOwner, type ShotScope } from "../../../src/journal/shotStore";
import { currentTradingMode, runBacktestCommand, setupBacktestChannel, type BacktestLink, type BacktestState } from "../../../src/tradingMode";
import type { FrontendToBridgeCommand } from "../../../src/terminal/protocol";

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

/** A store that notifies its listeners of every change. */
function observable<T>(initial: T) {
  let state = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => state,
    set: (patch: Partial<T>) => {
      state = { ...state, ...patch };
      listeners.forEach((l) => l());
    },
    subscribe: (l: () => void) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
  };
}

const replay = observable<{ phase: string; symbol: string | null; timeframe: string | null; cursor: number | null }>({ phase: "playing", symbol: "XAUUSD", timeframe: "M15", cursor: 1_700_000_000 });
const backtestState = observable<BacktestState>({ session: { id: "s1" }, account: { n: 0 }, error: null, warnings: [], settings: {}, rules: {} });
const commands: FrontendToBridgeCommand[] = [];
const backtest: BacktestLink = {
  get: backtestState.get,
  subscribe: backtestState.subscribe,
  runCommand(command) {
    commands.push(command);
    backtestState.set({ account: { n: commands.length } });
    return true;
  },
  setRules: (patch) => backtestState.set({ rules: patch }),
  mirror: (s) => backtestState.set(s),
};

// The simulated cloud keeps its data in local storage, which both pages of the origin share.
const cloud = new MockCloud({} as MockAccount, new CloudLiveBus());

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
  /** The notes of a backtest trade, as the backtest journal keeps them. */
  saveNote: (session: string, positionId: number, note: string) => outcome(() => saveBacktestEntry(session, positionId, { ...emptyEntry(), note })),
  notes: async (session: string) => Object.fromEntries([...(await loadBacktestJournal(session)).entries].map(([p, e]) => [p, e.note])),
  /** Signs in to the simulated cloud and leaves pictures in its journal, as an older build did. */
  async cloudKeep(email: string, images: MockJournalImage[], bytes: number[]) {
    await cloud.login("simulated", email, "a-password");
    for (const image of images) cloud.keepJournalImage(image, new Uint8Array(bytes));
    return true;
  },
  moveCloud: (email: string) => moveCloudShots(cloud, email),
  cloudLeft: async () => ((await cloud.journalImagesAll()) as unknown[]).length,
  async clear() {
    for (const scope of ["live", "backtest"] as const) for (const s of await listShots(scope)) await deleteShot(s.id);
    return true;
  },
  /** Joins the backtest channel as the main window (which runs the stand-in backtest) or another. */
  joinBacktest(main: boolean) {
    setupBacktestChannel(main ? { main, backtest, replay } : { main, backtest });
    return true;
  },
  runBacktest: (command: FrontendToBridgeCommand) => runBacktestCommand(command),
  stopReplay() {
    replay.set({ phase: "off", symbol: null, timeframe: null, cursor: null });
    return true;
  },
  backtestView: () => ({ mode: currentTradingMode(), account: backtestState.get().account, commands: commands.length }),
};

onJournalChanged(() => changes++);
(window as unknown as { pageTest: typeof api }).pageTest = api;
document.getElementById("state")?.replaceChildren("ready");
