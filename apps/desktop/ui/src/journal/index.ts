// The journal's storage: screenshots on this computer, the backtest journal and the change
// signal between windows.
export {
  deleteSessionShots,
  deleteShot,
  listShots,
  readShot,
  saveShot,
  sniffImage,
  MAX_SHOT_BYTES,
  MAX_SHOTS_PER_TRADE,
  SHOT_TEXTS,
  type JournalShot,
  type ShotKind,
  type ShotMime,
  type ShotOwner,
  type ShotScope,
} from "./shotStore";
export { notifyJournalChanged, onJournalChanged } from "./changes";
export { moveCloudShots } from "./cloudShots";
export {
  deleteBacktestJournal,
  loadBacktestJournal,
  saveBacktestEntry,
  sessionJournal,
  syncBacktestNotes,
  BACKTEST_JOURNAL_TEXTS,
  type BacktestJournal,
  type NotesCloud,
} from "./backtestJournal";
export { openJournalFolder } from "../shell/shell";
export { JournalTab } from "./JournalTab";
export { startBacktestAutoCapture, startLiveAutoCapture } from "./autoCapture";
