// The dock's Journal tab: the live account's closed trades from the cloud journal, with the
// screenshots kept on this computer; in backtest mode the running session's trades, with notes
// and screenshots kept beside the session.

import { useEffect, useMemo, useState, type ReactNode } from "react";
import { useStore } from "zustand";
import { AccountSelect, RangeButtons, rangeStart, useConnectedLogin, useSimulated, type RangeChoice } from "../analytics";
import { backtestOf } from "../backtest";
import { framedSnapshot, useTimeContext } from "../chart";
import type { TimeContext } from "../terminal/timeModel";
import { useTradingMode } from "../tradingMode";
import { useTerminal, useTerminalStore } from "../terminal/react/storeContext";
import type { TerminalStore } from "../terminal/store";
import { readWindowDescriptor } from "../terminal/windows";
import { useAutoCapture } from "./autoCapture";
import { loadBacktestJournal, saveBacktestEntry, syncBacktestNotes, windowNotesCloud, type BacktestJournal } from "./backtestJournal";
import { onJournalChanged } from "./changes";
import { moveCloudShots } from "./cloudShots";
import { journalErrorText, type JournalContext } from "./context";
import {
  backtestJournalItems,
  groupJournalTrades,
  hasTag,
  isJournaled,
  readEntry,
  readJournalList,
  setupsByUse,
  tradeKey,
  type JournalEntry,
  type JournalList,
  type JournalTrade,
} from "./entries";
import { deleteShot, listShots, readShot, saveShot, type JournalShot } from "./shotStore";
import type { ChartShot } from "./ShotGallery";
import { TradeJournal } from "./TradeJournal";
import { TradeList } from "./TradeList";

type Range = "7D" | "30D" | "90D" | "ALL";
export const JOURNAL_RANGES: readonly RangeChoice<Range>[] = [
  { key: "7D", label: "7D", days: 7 },
  { key: "30D", label: "30D", days: 30 },
  { key: "90D", label: "90D", days: 90 },
  { key: "ALL", label: "All", days: null },
];

export const AUTO_CAPTURE_TITLE = "Saves the main chart to the trade's journal when a position opens and when it closes, if the chart shows that symbol";

export function AutoCaptureBox() {
  const [on, set] = useAutoCapture();
  return (
    <label title={AUTO_CAPTURE_TITLE}>
      <input type="checkbox" checked={on} onChange={(e) => set(e.target.checked)} /> Auto entry/exit screenshots
    </label>
  );
}

export const BACKTEST_JOURNAL_SCREEN_TEXTS = {
  noSession: "The backtest journal shows the running session's trades.",
  noTrades: "No closed trades in this backtest session yet.",
  apart:
    "This journal is apart from the live one: its notes are saved with the backtest session and go to the cloud with it; its screenshots stay on this computer.",
} as const;

export function JournalTab() {
  return useTradingMode() === "backtest" ? <BacktestJournalView /> : <LiveJournal />;
}

function groupShots(shots: readonly JournalShot[]): Record<string, JournalShot[]> {
  const out: Record<string, JournalShot[]> = {};
  for (const s of shots) (out[tradeKey(s.account, s.positionId)] ??= []).push(s);
  return out;
}

/** "Add chart" in the main window: the main chart framed with this trade's caption. */
function chartShot(store: TerminalStore, note: string): ChartShot {
  return {
    describe: () => `${store.getState().activeSymbol} ${store.getState().timeframe}`,
    take: () => {
      const s = store.getState();
      return framedSnapshot({ symbol: s.activeSymbol, timeframe: s.timeframe, note });
    },
  };
}

/** The notes' filter and the selected trade, shared by both journal views. */
function useSelection(trades: readonly JournalTrade[]) {
  const [notJournaled, setNotJournaled] = useState(false);
  const [setup, setSetup] = useState("");
  const [selectedKey, setSelectedKey] = useState<string | null>(null);
  const filtered = trades.filter((t) => (!notJournaled || !isJournaled(t.entry)) && (setup === "" || (t.entry !== null && hasTag([t.entry.setup], setup))));
  // The selected trade stays open when the filters hide it.
  const selected = trades.find((t) => t.key === selectedKey) ?? filtered[0] ?? null;
  return { notJournaled, setNotJournaled, setup, setSetup, selectedKey, setSelectedKey, filtered, selected };
}
type Selection = ReturnType<typeof useSelection>;

/** The toolbar's left side, the same in both views: the notes' filters and the capture setting. */
function NotesFilters({ sel, setups }: { sel: Selection; setups: readonly string[] }) {
  return (
    <div className="left">
      <label>
        <input type="checkbox" checked={sel.notJournaled} onChange={(e) => sel.setNotJournaled(e.target.checked)} /> Not journaled
      </label>
      {setups.length > 0 && (
        <label>
          Setup{" "}
          <select value={sel.setup} onChange={(e) => sel.setSetup(e.target.value)}>
            <option value="">All setups</option>
            {setups.map((s) => (
              <option key={s} value={s}>
                {s}
              </option>
            ))}
          </select>
        </label>
      )}
      <AutoCaptureBox />
    </div>
  );
}

/** The trade list and the selected trade's journal, or why there is none. */
function JournalGrid({
  trades,
  sel,
  noTrades,
  setups,
  ctx,
  time,
  chart,
  inPanel,
  onEntrySaved,
  onImagesChanged,
}: {
  trades: readonly JournalTrade[];
  sel: Selection;
  noTrades: string;
  setups: readonly string[];
  ctx: JournalContext | null;
  time: TimeContext;
  chart: ChartShot | null;
  inPanel: boolean;
  onEntrySaved: (trade: JournalTrade, entry: JournalEntry) => void;
  onImagesChanged: (trade: JournalTrade, images: JournalShot[]) => void;
}) {
  if (trades.length === 0) return <p className="empty">{noTrades}</p>;
  return (
    <div className="journal-grid">
      {sel.filtered.length === 0 ? (
        <p className="empty">No trades match the filters.</p>
      ) : (
        <TradeList trades={sel.filtered} selectedKey={sel.selected?.key ?? null} onSelect={sel.setSelectedKey} time={time} />
      )}
      {sel.selected !== null && (
        <TradeJournal
          key={sel.selected.key}
          trade={sel.selected}
          setups={setups}
          canWrite
          ctx={ctx}
          time={time}
          chart={inPanel ? null : chart}
          inPanel={inPanel}
          onEntrySaved={(t, entry) => {
            onEntrySaved(t, entry);
            sel.setSelectedKey(t.key);
          }}
          onImagesChanged={onImagesChanged}
        />
      )}
    </div>
  );
}

function EmptyJournal({ children }: { children: ReactNode }) {
  return (
    <div className="journal empty" data-testid="journal">
      <p>{children}</p>
    </div>
  );
}

const useInPanel = () => useMemo(() => readWindowDescriptor(window.location.hash).kind === "panel", []);

function LiveJournal() {
  const store = useTerminalStore();
  const cloud = useTerminal((s) => s.cloud);
  const email = useTerminal((s) => (s.cloudStatus?.connected === true ? (s.cloudStatus.email ?? "") : null));
  const signedIn = email !== null;
  const connected = useConnectedLogin();
  const simulated = useSimulated();
  const time = useTimeContext();
  const inPanel = useInPanel();
  const [range, setRange] = useState<Range>("30D");
  const [chosen, setChosen] = useState<number | null>(null);
  const [answer, setAnswer] = useState<{ key: string; list: JournalList | null; error: string | null } | null>(null);
  const [shots, setShots] = useState<Record<string, JournalShot[]>>({});
  const [shotsError, setShotsError] = useState<string | null>(null);
  const [reload, setReload] = useState(0);
  const asked = chosen ?? connected ?? 0;
  // What the list was asked for, apart from the reload: a reload keeps the list in sight.
  const key = JSON.stringify([email, range, asked]);

  useEffect(() => onJournalChanged(() => setReload((n) => n + 1)), []);

  // Pictures the cloud still holds come to this computer; each saved one signals a reload.
  useEffect(() => {
    if (cloud !== null && email !== null) void moveCloudShots(cloud, email);
  }, [cloud, email]);

  useEffect(() => {
    if (cloud === null || email === null) return;
    let live = true;
    const days = JOURNAL_RANGES.find((r) => r.key === range)?.days ?? null;
    cloud
      .journalList({ from: rangeStart(days, Date.now()), ...(asked !== 0 ? { account: asked } : {}) })
      .then(readJournalList)
      .then(
        (l) => live && setAnswer({ key, list: l, error: null }),
        (e: unknown) => live && setAnswer((a) => ({ key, list: a?.key === key ? a.list : null, error: journalErrorText(e) })),
      );
    return () => {
      live = false;
    };
  }, [cloud, email, key, range, asked, reload]);

  const current = answer?.key === key ? answer : null;
  const list = current?.list ?? null;
  const loading = current === null;
  const error = current?.error ?? shotsError;
  const setList = (update: (l: JournalList) => JournalList) =>
    setAnswer((a) => (a === null || a.list === null ? a : { ...a, list: update(a.list) }));

  useEffect(() => {
    let live = true;
    listShots("live", asked === 0 ? undefined : String(asked)).then(
      (all) => {
        if (!live) return;
        setShots(groupShots(all));
        setShotsError(null);
      },
      (e: unknown) => live && setShotsError(journalErrorText(e)),
    );
    return () => {
      live = false;
    };
  }, [asked, reload]);

  const trades = useMemo(
    () => groupJournalTrades((list?.items ?? []).map((i) => ({ ...i, images: shots[tradeKey(i.trade.mt5AccountLogin, i.trade.positionId)] ?? [] }))),
    [list, shots],
  );
  const sel = useSelection(trades);

  const ctx = useMemo<JournalContext | null>(
    () =>
      cloud === null
        ? null
        : {
            backtest: false,
            save: async (t, notes) => readEntry(await cloud.journalSave(t.account, t.positionId, notes)) ?? { ...notes, account: t.account, positionId: t.positionId },
            upload: (t, kind, image) => saveShot({ scope: "live", account: t.account }, t.positionId, kind, image),
            image: readShot,
            deleteImage: deleteShot,
          },
    [cloud],
  );

  if (!signedIn) {
    return (
      <EmptyJournal>
        The trade journal lives in Varnello Cloud. Use <b>Cloud sign in</b> in the top bar; closed trades then sync automatically.
      </EmptyJournal>
    );
  }
  if (list === null) return <EmptyJournal>{loading ? "Loading journal…" : (error ?? "No journal yet.")}</EmptyJournal>;

  const accounts = [...new Set(trades.map((t) => t.account))].sort((a, b) => (String(a) < String(b) ? -1 : String(a) > String(b) ? 1 : 0));
  const showAccounts = accounts.length > 1 || asked !== 0;
  const note = ["#" + String(sel.selected?.positionId ?? ""), simulated ? "Simulator" : ""].filter((p) => p !== "").join(" · ");
  return (
    <div className="journal" data-testid="journal">
      <div className="journal-toolbar">
        <NotesFilters sel={sel} setups={list.setups} />
        <div className="right">
          {simulated && <span className="tag">Simulated data</span>}
          {showAccounts && <AccountSelect asked={asked} accounts={accounts.map((login) => ({ login }))} onChange={setChosen} />}
          <RangeButtons choices={JOURNAL_RANGES} value={range} onChange={setRange} />
        </div>
      </div>
      {error !== null && (
        <p className="error" role="alert">
          {error}
        </p>
      )}
      <JournalGrid
        trades={trades}
        sel={sel}
        noTrades="No closed trades in this range."
        setups={list.setups}
        ctx={ctx}
        time={time}
        chart={chartShot(store, note)}
        inPanel={inPanel}
        onEntrySaved={(t, entry) =>
          setList((l) => ({ ...l, items: l.items.map((i) => (tradeKey(i.trade.mt5AccountLogin, i.trade.positionId) === t.key ? { ...i, entry } : i)) }))
        }
        onImagesChanged={(t, images) => setShots((m) => ({ ...m, [t.key]: images }))}
      />
    </div>
  );
}

function BacktestJournalView() {
  const store = useTerminalStore();
  const sessions = backtestOf(store);
  const session = useStore(sessions.store, (s) => s.session);
  const account = useStore(sessions.store, (s) => s.account);
  const offset = useTerminal((s) => s.brokerOffsetSec);
  const time = useTimeContext();
  const inPanel = useInPanel();
  const id = session?.id ?? null;
  const notes = useMemo(() => windowNotesCloud(store), [store]);
  const [loaded, setLoaded] = useState<{ session: string; journal: BacktestJournal | null; error: string | null } | null>(null);
  const [reload, setReload] = useState(0);

  useEffect(() => onJournalChanged(() => setReload((n) => n + 1)), []);
  // A pull that brings newer notes signals a change, which loads them.
  useEffect(() => {
    if (id !== null) void syncBacktestNotes(notes, id);
  }, [id, notes]);
  useEffect(() => {
    if (id === null) return;
    let live = true;
    loadBacktestJournal(id).then(
      (journal) => live && setLoaded({ session: id, journal, error: null }),
      (e: unknown) => live && setLoaded((l) => ({ session: id, journal: l?.session === id ? l.journal : null, error: journalErrorText(e) })),
    );
    return () => {
      live = false;
    };
  }, [id, reload]);

  // Only what was loaded for this session counts.
  const current = loaded !== null && loaded.session === id ? loaded : null;
  const journal = current?.journal ?? null;
  const symbol = account?.spec.symbol ?? session?.symbol ?? "";
  const trades = useMemo(
    () =>
      groupJournalTrades(
        backtestJournalItems({ trades: account?.trades ?? [], startingBalance: account?.settings.initialBalance ?? 0, symbol, brokerOffsetSec: offset }, journal),
      ),
    [account, symbol, offset, journal],
  );
  const setups = useMemo(() => (journal === null ? [] : setupsByUse(journal.entries.values())), [journal]);
  const sel = useSelection(trades);

  const ctx = useMemo<JournalContext | null>(
    () =>
      id === null
        ? null
        : {
            backtest: true,
            save: async (t, entryNotes) => {
              const saved = await saveBacktestEntry(id, t.positionId, entryNotes);
              void syncBacktestNotes(notes, id);
              return saved;
            },
            upload: (t, kind, image) => saveShot({ scope: "backtest", session: id }, t.positionId, kind, image),
            image: readShot,
            deleteImage: deleteShot,
          },
    [id, notes],
  );
  const update = (change: (j: BacktestJournal) => BacktestJournal) =>
    setLoaded((l) => (l === null || l.journal === null || l.session !== id ? l : { ...l, journal: change(l.journal) }));

  if (id === null) return <EmptyJournal>{BACKTEST_JOURNAL_SCREEN_TEXTS.noSession}</EmptyJournal>;
  if (journal === null) return <EmptyJournal>{current?.error ?? "Loading journal…"}</EmptyJournal>;
  const note = ["#" + String(sel.selected?.positionId ?? ""), "Backtest"].join(" · ");
  return (
    <div className="journal" data-testid="journal">
      <div className="journal-toolbar">
        <NotesFilters sel={sel} setups={setups} />
        <div className="right">
          <span className="tag" title={BACKTEST_JOURNAL_SCREEN_TEXTS.apart}>
            Backtest session · {symbol}
          </span>
        </div>
      </div>
      {current?.error != null && (
        <p className="error" role="alert">
          {current.error}
        </p>
      )}
      <JournalGrid
        trades={trades}
        sel={sel}
        noTrades={BACKTEST_JOURNAL_SCREEN_TEXTS.noTrades}
        setups={setups}
        ctx={ctx}
        time={time}
        chart={chartShot(store, note)}
        inPanel={inPanel}
        onEntrySaved={(t, entry) => update((j) => ({ ...j, entries: new Map(j.entries).set(t.positionId, entry) }))}
        onImagesChanged={(t, images) => update((j) => ({ ...j, images: new Map(j.images).set(t.positionId, images) }))}
      />
    </div>
  );
}
