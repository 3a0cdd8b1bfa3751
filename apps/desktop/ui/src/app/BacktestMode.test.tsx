// A window other than the main one in backtest mode: the lists and the ticket show the backtest
// account the main window sends over the backtest channel, and their actions go back to it,
// never to the bridge, even with the Expert Advisor away.
import { act } from "react";
import { afterEach, expect, it } from "vitest";
import { startBacktest } from "../backtest";
import { disciplineView } from "../terminal/rulesTesting";
import type { TerminalStore } from "../terminal/store";
import { RecordingTransport, settle, symbolInfo } from "../terminal/testing";
import { TICKET_MODE_KEY } from "../terminal/ticket";
import { mountEachTest } from "../terminal/react/testRoot";
import { AlertsStoreContext } from "../terminal/react/storeContext";
import { createAlertsStore } from "../terminal/alerts";
import { CloseGateProvider } from "./positions/CloseGate";
import { PendingTable } from "./positions/PendingTable";
import { PositionsTable } from "./positions/PositionsTable";
import { PositionsTools } from "./positions/PositionsTools";
import { createWindowStore } from "./store";
import { TabContent, TabTools, useTabTitle } from "./Frame";
import { OrderTicket } from "./Ticket";
import { ChartWindow } from "./ChartWindow";
import { PanelWindow } from "./Windows";

const view = mountEachTest();
let leave: (() => void) | null = null;
let mainWindow: BroadcastChannel | null = null;

afterEach(() => {
  leave?.();
  leave = null;
  mainWindow?.close();
  mainWindow = null;
});

const ACCOUNT = {
  spec: { symbol: "XAUUSD", digits: 2, point: 0.01, tickSize: 0.01, tickValue: 1, volumeMin: 0.01, volumeMax: 100, volumeStep: 0.01 },
  settings: { initialBalance: 10_000, spreadPoints: 30, commissionPerLot: 0 },
  balance: 10_000,
  positions: [{ id: 1, side: "BUY", volume: 0.5, entryPrice: 1990, entryTime: 1_700_000_000, sl: 1980, tp: null, riskSl: 1980 }],
  orders: [{ id: 2, side: "SELL", type: "LIMIT", volume: 0.2, price: 2010, sl: null, tp: null, placedAt: 1_700_000_060 }],
  trades: [
    { id: 4, positionId: 3, side: "SELL", volume: 0.1, entryPrice: 2005, entryTime: 1_699_999_400, exitPrice: 2000, exitTime: 1_699_999_940, sl: null, tp: 2000, profit: 50, commission: -0.7, net: 49.3, reason: "TP", r: null },
  ],
  nextId: 5,
  bid: 2000,
  time: 1_700_000_120,
};
const MODE = { active: true, phase: "playing", symbol: "XAUUSD", timeframe: "M15", cursor: 1_700_000_120 };

function TabTitles() {
  return <p data-testid="tab-titles">{[useTabTitle("POSITIONS"), useTabTitle("PENDING"), useTabTitle("HISTORY")].join(" | ")}</p>;
}
const alerts = createAlertsStore();

interface Heard {
  type: string;
  id?: string;
  cmd?: { type: string; symbol?: string; side?: string; volume?: number };
}

/** This window with the bridge away, and the main window's end of the channel. */
async function open(
  answer: (m: Heard) => string | null,
  account: unknown = ACCOUNT,
): Promise<{ store: TerminalStore; transport: RecordingTransport; heard: Heard[] }> {
  localStorage.setItem(TICKET_MODE_KEY, "ONE_CLICK");
  const store = createWindowStore();
  const transport = new RecordingTransport();
  store.getState().initialize(transport);
  await settle();
  transport.push(symbolInfo());
  // The live discipline rule that asks for a reason on every close holds for the live account only.
  store.setState({ disciplineRules: disciplineView({ confirmManualClose: true }) });
  transport.clear();

  const heard: Heard[] = [];
  const main = new BroadcastChannel("varnello:backtest");
  mainWindow = main;
  const state = () => main.postMessage({ type: "state", snapshot: { mode: MODE, session: null, account, error: null, warnings: null, settings: ACCOUNT.settings } });
  main.onmessage = (e: MessageEvent<Heard>) => {
    heard.push(e.data);
    if (e.data.type === "hello") state();
    if (e.data.type === "command") main.postMessage({ type: "result", id: e.data.id, error: answer(e.data) });
  };
  leave = startBacktest(store, { main: false });
  await view.render(
    store,
    <CloseGateProvider>
      <PositionsTools />
      <PositionsTable />
      <PendingTable />
      <OrderTicket />
      <AlertsStoreContext.Provider value={alerts}>
        <TabTitles />
      </AlertsStoreContext.Provider>
      <TabTools tab="HISTORY" />
      <TabContent tab="HISTORY" />
    </CloseGateProvider>,
  );
  await waitFor(() => testId("order-ticket")?.getAttribute("aria-label") !== "Order ticket", "the main window's state");
  return { store, transport, heard };
}

/** Lets the channel's messages and React's renders through until `ok` holds. */
async function waitFor(ok: () => boolean, what: string): Promise<void> {
  for (let i = 0; i < 400 && !ok(); i++) {
    await act(async () => {
      await new Promise((r) => setTimeout(r, 5));
    });
  }
  if (!ok()) throw new Error(`${what} never came`);
}

const button = (label: string) => {
  const found = [...view.host.querySelectorAll("button")].find((b) => b.getAttribute("aria-label") === label || b.textContent === label);
  if (!found) throw new Error(`no button "${label}"`);
  return found;
};
const testId = (id: string) => view.host.querySelector<HTMLElement>(`[data-testid="${id}"]`);

it("lists the backtest account, prices the ticket from it, and sends every action to the main window", async () => {
  const { transport, heard } = await open(() => null);
  expect(testId("position-1")?.textContent).toContain("1990.00");
  // 0.5 lot bought at 1990, now 2000 at the bid: 1,000 ticks of $1 a lot.
  expect(testId("position-profit")?.textContent).toBe("+$500.00");
  expect(view.host.querySelector('[aria-label="Backtest pending orders"]')?.textContent).toContain("2010.00");
  expect(testId("tab-titles")?.textContent).toBe("Open Positions (1) | Pending Orders (1) | History (1)");
  expect(testId("history-net")?.textContent).toBe("Session net: +$49.30");
  const trade = view.host.querySelector('[aria-label="Closed backtest trades"] tbody tr')?.textContent;
  expect(trade).toMatch(/^#3XAUUSDSELL0\.102005\.002000\.00.*Take-profit\$0\.70—\+\$49\.30$/);
  expect(testId("ticket-sell")?.textContent).toContain("2000.00");
  expect(testId("ticket-buy")?.textContent).toContain("2000.30");
  expect(testId("ticket-spread")?.textContent).toBe("30 pts");
  expect(testId("order-ticket")?.getAttribute("aria-label")).toBe("Backtest order execution");
  expect(testId("ticket-backtest-account")?.textContent).toBe("Balance$10,000.00Equity$10,500.00Open P/L+$500.00");
  expect(button("Close #1").disabled).toBe(false);

  // Flatten All closes at once: no dialog asks for a reason.
  act(() => button("Flatten All").click());
  await waitFor(() => heard.some((m) => m.cmd?.type === "CLOSE_ALL"), "the close");
  expect(view.host.querySelector('[role="dialog"]')).toBeNull();

  act(() => testId("ticket-buy")?.click());
  await waitFor(() => heard.some((m) => m.cmd?.type === "ORDER_SEND"), "the order");
  expect(heard.find((m) => m.cmd?.type === "ORDER_SEND")?.cmd).toMatchObject({ symbol: "XAUUSD", side: "BUY" });
  expect(testId("ticket-error")).toBeNull();
  expect(transport.sent.filter((c) => c.type === "ORDER_SEND" || c.type === "CLOSE_ALL" || c.type === "CLOSE_POSITION")).toEqual([]);
});

it("shows the main window's refusal as the ticket's error", async () => {
  await open((m) => (m.cmd?.type === "ORDER_SEND" ? "Not enough free margin for 0.10 lots" : null));
  act(() => testId("ticket-sell")?.click());
  await waitFor(() => testId("ticket-error") !== null, "the error");
  expect(testId("ticket-error")?.textContent).toBe("Not enough free margin for 0.10 lots");
});

it.each([
  [null, "Backtest mode is on. Pick where the replay starts on the main chart to open the backtest account."],
  [
    { ...ACCOUNT, spec: { ...ACCOUNT.spec, symbol: "EURUSD", digits: 5, point: 0.00001, tickSize: 0.00001 }, bid: 1.1, positions: [], orders: [] },
    "Backtest mode is on and replays EURUSD. Trade it on the main chart; the live account is not traded until you switch back to Live.",
  ],
])("the ticket only says what to do while the backtest cannot trade its symbol (account %#)", async (account, notice) => {
  await open(() => null, account);
  expect(testId("order-ticket")?.getAttribute("aria-label")).toBe("Order execution");
  expect(testId("ticket-backtest-notice")?.textContent).toBe(notice);
  expect(testId("ticket-buy")).toBeNull();
});

it("marks a panel window as the backtest's and keeps a chart window's chart for live mode", async () => {
  const { store } = await open(() => null);
  await view.render(
    store,
    <AlertsStoreContext.Provider value={alerts}>
      <PanelWindow panel="PENDING" />
      <ChartWindow />
    </AlertsStoreContext.Provider>,
  );
  expect(testId("panel-backtest")?.title).toBe("Backtest mode is on: this window shows the backtest account");
  expect(testId("chart-backtest-note")?.textContent).toBe(
    "Backtest mode is on. The backtest runs on the main window's chart. This chart comes back when you switch to Live.",
  );
  expect(view.host.querySelector('[data-testid="chart-container"]')).toBeNull();
  // Gone before the mode goes back to live at the end: the chart itself does not draw here.
  await view.render(store, null);
});
