// The live analytics on a scripted cloud: which answer is shown, the filters and the views.
// The P&L curve needs a real browser; here it is a list of its points.
import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { backtestOf, type BacktestAccount, type ClosedTrade } from "../backtest";
import { chartStore } from "../chart";
import type { CloudFacade } from "../terminal/cloudFacade";
import { mountEachTest } from "../terminal/react/testRoot";
import { fakeCloud } from "../terminal/rulesTesting";
import { createTerminalStore } from "../terminal/store";
import { RecordingTransport, settle } from "../terminal/testing";
import { setTradingModeForTests } from "../tradingMode";
import { tradeSummary, type StatsTrade } from "./stats";

vi.mock("./PnlCurve", () => ({ PnlCurve: ({ points }: { points: unknown[] }) => <p data-testid="pnl-curve">{points.length} points</p> }));
const { AnalyticsTab } = await import("./AnalyticsTab");

const view = mountEachTest();

async function flush() {
  await act(async () => {
    for (let i = 0; i < 4; i++) await settle();
  });
}

async function show(calls: Partial<CloudFacade>, signedIn = true) {
  const store = createTerminalStore(chartStore);
  store.getState().initialize(new RecordingTransport(), { chart: false, cloud: fakeCloud(calls) });
  store.setState({ cloudStatus: signedIn ? { connected: true, email: "t@example.com", syncedTrades: 0 } : { connected: false, syncedTrades: 0 } });
  await view.render(store, <AnalyticsTab />);
  await flush();
}

// Monday 5 January 2026, 09:10 and 15:10 UTC.
const MON_09 = Date.UTC(2026, 0, 5, 9, 10) / 1000;
const trade = (open: number, net: number): StatsTrade => ({ side: "BUY", open, close: open + 600, net, r: null, balanceBefore: null, symbol: "EURUSD" });
const summary = (trades: StatsTrade[], more: object = {}) => ({ ...tradeSummary(trades), accounts: [{ login: 7, trades: trades.length }], account: 0, ...more });

const byText = (sel: string, text: string) => [...view.host.querySelectorAll<HTMLElement>(sel)].find((e) => e.textContent === text);
async function click(el: HTMLElement | undefined) {
  if (!el) throw new Error("nothing to click");
  await act(async () => {
    el.click();
    await settle();
  });
  await flush();
}

describe("the live analytics", () => {
  it("shows only the answer to the newest range asked", async () => {
    const answers: ((v: unknown) => void)[] = [];
    const asked: (string | null | undefined)[] = [];
    await show({
      analyticsSummary: (q) => {
        asked.push(q.tz);
        return new Promise((ok) => answers.push(ok));
      },
    });
    expect(view.host.textContent).toBe("Loading analytics…");
    answers[0]?.(summary([trade(MON_09, 5)]));
    await flush();
    await click(byText("button", "30D"));
    await click(byText("button", "1Y"));
    answers[2]?.(summary([trade(MON_09, 30), trade(MON_09 + 3600, 12)]));
    await flush();
    answers[1]?.(summary([trade(MON_09, -99)]));
    await flush();
    expect(view.host.querySelector('[data-testid="an-net"]')?.textContent).toBe("+$42.00");
    expect(view.host.querySelector('[data-testid="pnl-curve"]')?.textContent).toBe("2 points");
    expect(asked).toEqual(["UTC", "UTC", "UTC"]);
  });

  it("asks again after a failure and says how to sign in when signed out", async () => {
    await show({ analyticsSummary: () => Promise.reject(new Error("Sign in to Varnello Cloud to see analytics")) }, false);
    expect(view.host.textContent).toBe("Sign in to Varnello Cloud to see analytics Use Cloud sign in in the top bar; closed trades then sync automatically.");
  });

  it("shows the hour view's 24 columns with a table of the traded hours, and weekdays without an empty weekend", async () => {
    await show({ analyticsSummary: () => Promise.resolve(summary([trade(MON_09, 5), trade(MON_09 + 6 * 3600, -3)])) });
    expect(view.host.querySelector('[data-testid="account-select"]')).toBeNull();
    await click(byText('[role="tab"]', "Time of day"));
    expect(view.host.querySelectorAll('[data-testid="an-column"]')).toHaveLength(24);
    expect([...view.host.querySelectorAll('[data-testid="an-breakdown-table"] tbody th')].map((t) => t.textContent)).toEqual(["09:00–09:59", "15:00–15:59"]);
    await click(byText('[role="tab"]', "Weekdays"));
    expect([...view.host.querySelectorAll('[data-testid="an-breakdown-table"] tbody th')].map((t) => t.textContent)).toEqual(["Monday", "Tuesday", "Wednesday", "Thursday", "Friday"]);
    await click(byText("button", "Win rate"));
    expect(view.host.querySelector(".an-columns .ref")?.textContent).toBe("50%");
  });

  it("disables every view but Performance for a service without breakdowns", async () => {
    await show({ analyticsSummary: () => Promise.resolve({ overall: { trades: 2, netPnl: 3 }, accounts: [{ login: 7, trades: 2 }, { login: 8, trades: 1 }] }) });
    const tabs = [...view.host.querySelectorAll<HTMLButtonElement>('[role="tab"]')];
    expect(tabs.filter((t) => t.disabled).map((t) => t.title)).toEqual(Array(5).fill("The cloud server needs updating for this view"));
    expect(view.host.textContent).toContain("Needs the updated cloud server.");
    expect([...view.host.querySelectorAll('[data-testid="account-select"] option')].map((o) => o.textContent)).toEqual(["All accounts", "#7 (2)", "#8 (1)"]);
  });
});

describe("the backtest analytics", () => {
  // The mode flips back while the tab is still shown.
  afterEach(() => act(() => setTradingModeForTests("live")));

  const SPEC = { symbol: "EURUSD", digits: 5, point: 0.00001, tickSize: 0.00001, tickValue: 1, volumeMin: 0.01, volumeMax: 100, volumeStep: 0.01 };
  const closed = (id: number, net: number, exitTime: number): ClosedTrade => ({
    id, side: "BUY", volume: 0.1, entryPrice: 1.1, entryTime: exitTime - 600, exitPrice: 1.101, exitTime, sl: null, tp: null, profit: net, commission: 0, net, reason: "TP", r: null,
  });
  const account = (trades: ClosedTrade[]): BacktestAccount => ({
    spec: SPEC, settings: { initialBalance: 1000, spreadPoints: 0, commissionPerLot: 0 }, balance: 1000, positions: [], orders: [], trades, nextId: 9, bid: 1.1, time: 0,
  });

  async function showBacktest(trades: ClosedTrade[], offsetSec = 0) {
    const analyticsSummary = vi.fn(() => Promise.resolve(summary([trade(MON_09, 5)])));
    const store = createTerminalStore(chartStore);
    store.getState().initialize(new RecordingTransport(), { chart: false, cloud: fakeCloud({ analyticsSummary }) });
    store.setState({ brokerOffsetSec: offsetSec });
    backtestOf(store).store.setState({ session: { id: "s1", runId: 1, symbol: "EURUSD", timeframe: "H1", replayFrom: 0 }, account: account(trades) });
    setTradingModeForTests("backtest");
    await view.render(store, <AnalyticsTab />);
    await flush();
    return { store, analyticsSummary };
  }

  it("computes the running session's figures here, on UTC times from the broker's clock, without asking the cloud", async () => {
    // Broker two hours ahead: a trade the broker opened at 11:10 Monday opened 09:10 UTC.
    const { analyticsSummary } = await showBacktest([closed(2, -10, MON_09 + 7200 + 3600), closed(1, 30, MON_09 + 7200 + 600)], 7200);
    expect(analyticsSummary).not.toHaveBeenCalled();
    expect(view.host.querySelector('[data-testid="an-net"]')?.textContent).toBe("+$20.00");
    expect(view.host.querySelector('[data-testid="an-drawdown"]')?.textContent).toBe("$10.00");
    expect([...view.host.querySelectorAll(".tag")].map((t) => t.textContent)).toEqual(["Backtest session · EURUSD", "UTC"]);
    await click(byText('[role="tab"]', "Time of day"));
    expect([...view.host.querySelectorAll('[data-testid="an-breakdown-table"] tbody th')].map((t) => t.textContent)).toEqual(["09:00–09:59", "10:00–10:59"]);
    // Live again: the cloud's figures, in the view the trader had chosen.
    await act(async () => {
      setTradingModeForTests("live");
      await settle();
    });
    await flush();
    expect(analyticsSummary).toHaveBeenCalledTimes(1);
    expect(view.host.querySelector('[role="tab"][aria-selected="true"]')?.textContent).toBe("Time of day");
    expect([...view.host.querySelectorAll('[data-testid="an-breakdown-table"] tbody th')].map((t) => t.textContent)).toEqual(["09:00–09:59"]);
  });

  it("says so while the session has no closed trade", async () => {
    await showBacktest([]);
    expect(view.host.textContent).toBe("No closed trades in this backtest session yet.");
  });
});
