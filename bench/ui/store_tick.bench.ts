// Applying bridge messages to a window's terminal store while 20 selector
// subscriptions watch it, as the screens of a busy window do. Prints messages/s.

import { afterAll, bench, describe } from "vitest";
import { chartStore } from "../../apps/desktop/ui/src/chart/store";
import { createTerminalStore, type TerminalState } from "../../apps/desktop/ui/src/terminal/store";
import type { AccountStateMessage, TickMessage } from "../../apps/desktop/ui/src/terminal/protocol";
import { RecordingTransport, position } from "../../apps/desktop/ui/src/terminal/testing";

const BATCH = 1000;
const SELECTORS = 20;

const selectors: ((s: TerminalState) => unknown)[] = [
  (s) => s.account,
  (s) => s.account?.equity,
  (s) => s.account?.balance,
  (s) => s.account?.risk.dailyLossUsed,
  (s) => s.account?.risk.isLocked,
  (s) => s.positions,
  (s) => s.positions.length,
  (s) => s.pendingOrders,
  (s) => s.tradeHistory,
  (s) => s.activeSymbol,
  (s) => s.timeframe,
  (s) => s.connectionState,
  (s) => s.bridgeStatus.mt5Connected,
  (s) => s.symbolInfos[s.activeSymbol],
  (s) => s.barsByKey[`${s.activeSymbol}:${s.timeframe}`],
  (s) => s.lastAck,
  (s) => s.stagedOrder,
  (s) => s.orderDraft,
  (s) => s.brokerOffsetSec,
  (s) => s.symbolCatalogLoading,
];

function makeStore() {
  const store = createTerminalStore(chartStore);
  const transport = new RecordingTransport();
  store.getState().initialize(transport, { chart: true, catalog: false });
  store.getState().applyMessage({ type: "POSITIONS", items: [position({ ticket: 1, symbol: "XAUUSD" })] });
  let notified = 0;
  for (const selector of selectors.slice(0, SELECTORS)) store.subscribe(selector, () => notified++);
  // Three quote readers of the active symbol: the quote panel, the ticket and a position row.
  let quoted = 0;
  for (let i = 0; i < 3; i++) store.getState().subscribeTicks("XAUUSD", () => quoted++);
  return { store, counts: () => notified + quoted };
}

const ticks: TickMessage[] = Array.from({ length: BATCH }, (_, i) => ({
  type: "TICK",
  symbol: i % 4 === 0 ? "EURUSD" : "XAUUSD",
  bid: 2645 + (i % 50) * 0.01,
  ask: 2645.18 + (i % 50) * 0.01,
  spread: 18,
  ts: 1_700_000_000_000 + i,
}));

const accounts: AccountStateMessage[] = Array.from({ length: BATCH }, (_, i) => ({
  type: "ACCOUNT_STATE",
  login: 10482911,
  serverTime: Math.floor(Date.now() / 1000),
  balance: 10000,
  equity: 10000 + (i % 100),
  margin: 240,
  freeMargin: 9760 + (i % 100),
  risk: {
    dailyLossUsed: 0,
    dailyLossLimit: 300,
    maxLossUsed: 0,
    maxLossLimit: 800,
    isLocked: false,
    permanentLock: false,
    lockReason: null,
    lossStreak: 0,
  },
}));

const figures = new Map<string, { messages: number; ms: number }>();

function measured(name: string, messages: readonly (TickMessage | AccountStateMessage)[]) {
  const { store } = makeStore();
  const apply = store.getState().applyMessage;
  return () => {
    const t0 = performance.now();
    for (const m of messages) apply(m);
    const dt = performance.now() - t0;
    const f = figures.get(name) ?? { messages: 0, ms: 0 };
    f.messages += messages.length;
    f.ms += dt;
    figures.set(name, f);
  };
}

describe(`terminal store, ${SELECTORS} selector subscriptions`, () => {
  bench(`TICK x${BATCH}`, measured("TICK", ticks), { time: 2000, warmupTime: 300 });
  bench(`ACCOUNT_STATE x${BATCH}`, measured("ACCOUNT_STATE", accounts), { time: 2000, warmupTime: 300 });
});

afterAll(() => {
  for (const [name, { messages, ms }] of figures) {
    const rate = Math.round(messages / (ms / 1000));
    console.log(`ui store ${name} with ${SELECTORS} selectors: ${rate.toLocaleString("en-US")} messages/s (target 200,000)`);
  }
});
