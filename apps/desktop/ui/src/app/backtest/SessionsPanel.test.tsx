// The Backtest Sessions tab on a real window store, the cloud on a fake.
import { act } from "react";
import { afterEach, expect, it, vi } from "vitest";
import { backtestOf, type BacktestAccount, type ClosedTrade, type SessionSummary } from "../../backtest";
import { SESSIONS_KEY, sessionKey } from "../../backtest/sessionRecords";
import { createAlertsStore } from "../../terminal/alerts";
import { AlertsStoreContext } from "../../terminal/react/storeContext";
import { clickOn, fieldNamed, mountEachTest } from "../../terminal/react/testRoot";
import { fakeCloud } from "../../terminal/rulesTesting";
import type { TerminalStore } from "../../terminal/store";
import { settle } from "../../terminal/testing";
import { OFF_MIRROR, modeMirror } from "../../tradingMode/mirror";
import { Dock } from "../Frame";
import { replayOf } from "../../replay";
import { createWindowStore } from "../store";
import { SessionsPanel } from "./SessionsPanel";

vi.mock("../../analytics/PnlCurve", () => ({ PnlCurve: ({ points }: { points: unknown[] }) => <p data-testid="pnl-curve">{points.length} points</p> }));

const view = mountEachTest();
afterEach(() => {
  modeMirror.setState(OFF_MIRROR);
  vi.restoreAllMocks();
});

const FROM = Date.UTC(2024, 2, 4, 9) / 1000;
const SPEC = { symbol: "EURUSD", digits: 5, point: 0.00001, tickSize: 0.00001, tickValue: 1, volumeMin: 0.01, volumeMax: 100, volumeStep: 0.01 };
const SETTINGS = { initialBalance: 10_000, spreadPoints: 10, commissionPerLot: 3.5 };

function trade(id: number, net: number, exitTime: number): ClosedTrade {
  return { id, side: "BUY", volume: 0.1, entryPrice: 1.1, entryTime: exitTime - 600, exitPrice: 1.101, exitTime, sl: 1.099, tp: null, profit: net + 0.35, commission: -0.35, net, reason: "TP", r: 1 };
}

function account(trades: ClosedTrade[]): BacktestAccount {
  return { spec: SPEC, settings: SETTINGS, balance: 10_000 + trades.reduce((s, t) => s + t.net, 0), positions: [], orders: [], trades, nextId: 10, bid: 1.1, time: FROM + 7200 };
}

function summary(id: string, patch: Partial<SessionSummary> = {}): SessionSummary {
  return { id, symbol: "EURUSD", timeframe: "H1", replayFrom: FROM, cursor: FROM + 86_400, initialBalance: 10_000, tradeCount: 2, wins: 1, net: -12.5, open: 1, updatedAt: 2000, savedAt: null, ...patch };
}

const CLOUD_ONLY = { id: "cloud-1", symbol: "GBPUSD", timeframe: "M15", replayFrom: FROM, replayTo: FROM + 3600, initialBalance: 10_000, tradeCount: 2, wins: 2, netProfit: 80, updatedAt: "2024-03-05T10:00:00Z" };
const CLOUD_FORM = {
  symbol: "GBPUSD",
  timeframe: "M15",
  replayFrom: FROM,
  replayTo: FROM + 3600,
  settings: SETTINGS,
  spec: { ...SPEC, symbol: "GBPUSD" },
  trades: [trade(1, 30, FROM + 1200), trade(2, 50, FROM + 2400)],
  open: { positions: [], orders: [], nextId: 3, bid: 1.27, processedUntil: FROM + 3600 },
};

const alerts = createAlertsStore();
const q = (sel: string) => view.host.querySelector<HTMLElement>(sel);
const byTestId = (id: string) => q(`[data-testid="${id}"]`);
const byLabel = (label: string) => view.host.querySelector<HTMLButtonElement>(`[aria-label="${label}"]`);
const buttonText = (text: string) => [...view.host.querySelectorAll("button")].find((b) => b.textContent === text);

async function open(setUp: (store: TerminalStore) => void = () => undefined, node = <SessionsPanel />): Promise<TerminalStore> {
  const store = createWindowStore();
  setUp(store);
  await view.render(store, <AlertsStoreContext.Provider value={alerts}>{node}</AlertsStoreContext.Provider>);
  return store;
}

async function until(ok: () => boolean, what: string) {
  for (let i = 0; i < 200 && !ok(); i++) await act(() => settle());
  if (!ok()) throw new Error(`${what} never came`);
}

it("lists local sessions and the cloud's others newest first, with where each is kept and the service's 404 in plain words", async () => {
  const answer = "Backtest list failed (404)";
  const calls: string[] = [];
  await open((store) => {
    store.setState({
      cloud: fakeCloud({ backtestList: () => (calls.push("list"), Promise.resolve([CLOUD_ONLY, { ...CLOUD_ONLY, id: "here-synced" }])) }),
      cloudStatus: { connected: true, email: "t@example.com", syncedTrades: 0 },
    });
    backtestOf(store).store.setState({
      sessions: [summary("here-synced", { updatedAt: 1000, savedAt: 1000 }), summary("here-only", { updatedAt: Date.parse(CLOUD_ONLY.updatedAt) + 1 })],
      upload: { status: "error", error: answer },
    });
  });
  await until(() => byTestId("bt-row-cloud-1") !== null, "the cloud row");
  const ids = [...view.host.querySelectorAll("[data-testid^='bt-row-']")].map((r) => r.getAttribute("data-testid"));
  expect(ids).toEqual(["bt-row-here-only", "bt-row-cloud-1", "bt-row-here-synced"]);
  const where = (id: string) => byTestId(`bt-row-${id}`)?.querySelector(".bt-where")?.getAttribute("title");
  expect([where("here-only"), where("cloud-1"), where("here-synced")]).toEqual([
    "On this computer; not in Varnello Cloud yet",
    "In Varnello Cloud (saved from another computer)",
    "On this computer and in Varnello Cloud",
  ]);
  // A cloud-only session knows nothing of open trades.
  expect(byTestId("bt-row-here-only")?.textContent).toContain("2 trades · 1 open · −$12.50");
  expect(byTestId("bt-row-cloud-1")?.textContent).toContain("to 2024-03-04 · 2 trades · +$80.00");
  expect(byTestId("bt-row-cloud-1")?.textContent).not.toContain("open");
  const friendly = "Saved backtests are not available on the Varnello server yet.";
  expect(buttonText("Not saved to cloud · Retry")?.title).toBe(friendly);
  expect(q(".bt-list p.error")?.textContent).toBe(friendly);
  expect(calls).toEqual(["list"]);
});

it("opens a cloud session's report: winners only show an endless profit factor and no average loss; Escape and the backdrop close it", async () => {
  const got: string[] = [];
  await open((store) => {
    store.setState({
      cloud: fakeCloud({ backtestList: () => Promise.resolve([CLOUD_ONLY]), backtestGet: (id) => (got.push(id), Promise.resolve(CLOUD_FORM)) }),
      cloudStatus: { connected: true, email: "t@example.com", syncedTrades: 0 },
    });
  });
  await until(() => byTestId("bt-row-cloud-1") !== null, "the cloud row");
  const title = "GBPUSD M15 · from 2024-03-04";
  await clickOn(byLabel(`Report for ${title}`));
  await until(() => byTestId("backtest-report") !== null, "the report");
  expect(got).toEqual(["cloud-1"]);
  expect(byTestId("backtest-report")?.getAttribute("aria-label")).toBe(`Backtest report: ${title}`);
  expect(byTestId("report-pf")?.textContent).toBe("∞");
  expect(byTestId("pnl-curve")?.textContent).toBe("2 points");
  expect(byTestId("report-avg")?.textContent).toBe("$40.00 / —");
  expect([byTestId("report-winrate")?.textContent, byTestId("report-return")?.textContent]).toEqual(["100.0%", "+0.80%"]);
  expect(q(".bt-report-head")?.textContent).toBe("Start $10,000.00 · spread 10 pts · commission $3.50/lot");
  // Newest close first.
  const firstCells = [...(byTestId("report-trades")?.querySelectorAll("tbody tr td:first-child") ?? [])].map((c) => c.textContent);
  expect(firstCells).toEqual(["2", "1"]);
  await act(async () => {
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    await settle();
  });
  expect(byTestId("backtest-report")).toBeNull();
  await clickOn(byLabel(`Report for ${title}`));
  await until(() => byTestId("backtest-report") !== null, "the report again");
  await clickOn(byTestId("backtest-report-backdrop"));
  expect(byTestId("backtest-report")).toBeNull();
});

it("says so when a local session's record is gone", async () => {
  await open((store) => {
    backtestOf(store).store.setState({ sessions: [summary("gone")] });
  });
  await clickOn(byLabel("Report for EURUSD H1 · from 2024-03-04"));
  expect(q("[role='alert']")?.textContent).toBe("This session is no longer on this computer.");
  expect(byTestId("backtest-report")).toBeNull();
});

it("keeps the running session's Report off until a trade closes, and never offers to delete it", async () => {
  const store = await open((s) => {
    backtestOf(s).store.setState({
      session: { id: "run", runId: 1, symbol: "EURUSD", timeframe: "H1", replayFrom: FROM },
      account: account([]),
      cursor: FROM + 3600,
      sessions: [summary("run")],
    });
  });
  const report = () => byTestId("bt-running")?.querySelector("button");
  expect(report()?.disabled).toBe(true);
  expect(byTestId("bt-row-run")?.textContent).toContain("Running");
  expect(byLabel("Delete EURUSD H1 · from 2024-03-04")).toBeNull();
  await act(async () => {
    backtestOf(store).store.setState({ account: account([trade(1, -20, FROM + 1800)]) });
    await settle();
  });
  expect(report()?.disabled).toBe(false);
  await clickOn(report());
  expect(byTestId("backtest-report")?.getAttribute("aria-label")).toBe("Backtest report: EURUSD H1 · from 2024-03-04");
  // Losses only: a profit factor of nothing gained.
  expect(byTestId("report-pf")?.textContent).toBe("0.00");
});

it("deletes a kept session only once asked, and shows what the store answers", async () => {
  let store: TerminalStore | null = null;
  await open((s) => {
    store = s;
    localStorage.setItem(SESSIONS_KEY, JSON.stringify([summary("kept")]));
    localStorage.setItem(sessionKey("kept"), "{}");
    backtestOf(s).store.setState({ sessions: [summary("kept")] });
  });
  const title = "EURUSD H1 · from 2024-03-04";
  const confirm = vi.fn().mockReturnValueOnce(false).mockReturnValueOnce(true);
  Object.defineProperty(window, "confirm", { value: confirm, configurable: true, writable: true });
  const remove = vi.spyOn(backtestOf(store as unknown as TerminalStore), "deleteSession");
  await clickOn(byLabel(`Delete ${title}`));
  expect(confirm).toHaveBeenLastCalledWith(`Delete the backtest ${title}, with its journal? This can't be undone.`);
  expect(remove).not.toHaveBeenCalled();
  await clickOn(byLabel(`Delete ${title}`));
  await until(() => byTestId("bt-row-kept") === null, "the row to go");
  expect(remove).toHaveBeenCalledWith("kept");
  // Signed out, a session once uploaded stays in the cloud: the store says so.
  expect(q("[role='alert']")?.textContent).toBe("Deleted on this computer. Sign in to delete the cloud copy too.");
  expect(q(".bt-list .empty")?.textContent).toBe("No sessions yet. A session is kept as soon as it has a trade.");
});

it("commits a setting on blur or Enter, and shows the value the store kept", async () => {
  const store = await open();
  const balance = fieldNamed(view.host, "Starting balance ($)");
  const spread = fieldNamed(view.host, "Spread (points)");
  const type = async (el: HTMLInputElement, text: string, end: () => void) =>
    act(async () => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")?.set?.call(el, text);
      el.dispatchEvent(new Event("input", { bubbles: true }));
      await settle();
      end();
      await settle();
    });
  await type(balance, "5", () => balance.dispatchEvent(new FocusEvent("focusout", { bubbles: true })));
  expect(backtestOf(store).store.getState().settings.initialBalance).toBe(100);
  expect(balance.value).toBe("100");
  await type(spread, "25", () => spread.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
  expect(backtestOf(store).store.getState().settings.spreadPoints).toBe(25);
  expect(fieldNamed(view.host, "Commission / lot ($)").value).toBe("0");
});

it("shows the sessions tab on entering backtest mode and the positions on leaving it", async () => {
  await open((store) => replayOf(store).store.setState({ phase: "picking" }), <Dock />);
  expect(byTestId("tab-SESSIONS")).toBeNull();
  await act(async () => {
    modeMirror.setState({ active: true, phase: "picking", symbol: null, timeframe: null, cursor: null });
    await settle();
  });
  expect(byTestId("tab-SESSIONS")?.getAttribute("aria-selected")).toBe("true");
  await until(() => byTestId("bt-panel") !== null, "the sessions panel");
  expect(byTestId("bt-panel")?.textContent).toContain("Click a bar on the chart to start a new session, or continue one below. Nothing is sent to MT5.");
  await act(async () => {
    modeMirror.setState(OFF_MIRROR);
    await settle();
  });
  expect(byTestId("tab-SESSIONS")).toBeNull();
  expect(byTestId("tab-POSITIONS")?.getAttribute("aria-selected")).toBe("true");
});
